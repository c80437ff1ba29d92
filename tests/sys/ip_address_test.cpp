/*
 * Checks two tables: one puts address texts through seven predicates, the other parses texts and
 * writes them back in standard form. Each row runs as a test of its own through a parameterized
 * suite, and PrintTo makes a failing row readable. Many rows sit at the edge of an address range
 * or of the grammar, so a limit moved by one step shows up as a failing row.
 */
#include "sys/ip_address.hpp"

#include <gtest/gtest.h>

namespace tavrin::sys {
namespace {

struct AddressCase {
  const char* text;
  bool literal, v4, mapped, loopback, privateRange, unspecified, linkLocal;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase; without it a failure would print the struct's raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.text; }

// Rows are named by index because test names cannot hold the dots and colons of an address; a row
// inserted in the middle renames those after it.
class IpAddressClasses : public testing::TestWithParam<AddressCase> {};

TEST_P(IpAddressClasses, Classify) {
  const auto& c = GetParam();
  EXPECT_EQ(isLiteralIp(c.text), c.literal);
  EXPECT_EQ(isIpv4(c.text), c.v4);
  // In "::ffff:7f00:1" the last two groups hold the bytes 127, 0, 0, 1, so it is mapped and
  // loopback, yet isIpv4 is false for it.
  EXPECT_EQ(isIpv4Mapped(c.text), c.mapped);
  EXPECT_EQ(isLoopback(c.text), c.loopback);
  EXPECT_EQ(isPrivate(c.text), c.privateRange);
  EXPECT_EQ(isUnspecified(c.text), c.unspecified);
  EXPECT_EQ(isLinkLocal(c.text), c.linkLocal);
}

// literal, v4, mapped, loopback, private, unspecified, link-local
INSTANTIATE_TEST_SUITE_P(
    Table, IpAddressClasses,
    testing::Values(
        AddressCase{"127.0.0.1", true, true, false, true, false, false, false},
        AddressCase{"127.255.0.9", true, true, false, true, false, false, false},
        AddressCase{"10.0.0.1", true, true, false, false, true, false, false},
        AddressCase{"172.15.255.255", true, true, false, false, false, false, false},
        AddressCase{"172.16.0.1", true, true, false, false, true, false, false},
        AddressCase{"172.31.255.255", true, true, false, false, true, false, false},
        AddressCase{"172.32.0.0", true, true, false, false, false, false, false},
        AddressCase{"192.168.1.20", true, true, false, false, true, false, false},
        AddressCase{"192.169.0.1", true, true, false, false, false, false, false},
        AddressCase{"169.254.3.4", true, true, false, false, false, false, true},
        AddressCase{"0.0.0.0", true, true, false, false, false, true, false},
        AddressCase{"8.8.8.8", true, true, false, false, false, false, false},
        AddressCase{"::1", true, false, false, true, false, false, false},
        AddressCase{"::", true, false, false, false, false, true, false},
        AddressCase{"fc00::1", true, false, false, false, true, false, false},
        AddressCase{"FD12:3456::1", true, false, false, false, true, false, false},
        AddressCase{"fe80::1%eth0", true, false, false, false, false, false, true},
        AddressCase{"febf:ffff::1", true, false, false, false, false, false, true},
        AddressCase{"fec0::1", true, false, false, false, false, false, false},
        AddressCase{"2001:db8::1", true, false, false, false, false, false, false},
        AddressCase{"1:2:3:4:5:6:7:8", true, false, false, false, false, false, false},
        // A mapped address counts as the IPv4 address it carries.
        AddressCase{"::ffff:127.0.0.1", true, false, true, true, false, false, false},
        AddressCase{"::FFFF:192.168.0.1", true, false, true, false, true, false, false},
        AddressCase{"::ffff:7f00:1", true, false, true, true, false, false, false},
        AddressCase{"", false, false, false, false, false, false, false},
        AddressCase{"localhost", false, false, false, false, false, false, false},
        AddressCase{"1.2.3", false, false, false, false, false, false, false},
        AddressCase{"1.2.3.4.5", false, false, false, false, false, false, false},
        AddressCase{"256.1.1.1", false, false, false, false, false, false, false},
        AddressCase{"010.0.0.1", false, false, false, false, false, false, false},
        AddressCase{"1.2.3.4 ", false, false, false, false, false, false, false},
        AddressCase{"1..2.3", false, false, false, false, false, false, false},
        AddressCase{":::1", false, false, false, false, false, false, false},
        AddressCase{"1::2::3", false, false, false, false, false, false, false},
        AddressCase{"1:2:3:4:5:6:7:8:9", false, false, false, false, false, false, false},
        AddressCase{"1:2:3:4:5:6:7::8", false, false, false, false, false, false, false},
        AddressCase{"12345::1", false, false, false, false, false, false, false},
        AddressCase{"fe80::1%", false, false, false, false, false, false, false},
        AddressCase{"::1.2.3.4.5", false, false, false, false, false, false, false},
        AddressCase{"[::1]", false, false, false, false, false, false, false}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

struct FormatCase {
  const char* text;
  const char* standard;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.text; }

class IpAddressFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(IpAddressFormat, WritesStandardText) {
  auto address = parseIp(GetParam().text);
  // Stops here when the text does not parse, since the next line dereferences the result.
  ASSERT_TRUE(address);
  EXPECT_EQ(formatIp(*address), GetParam().standard);
}

// The longest run of zero groups becomes "::", so 1:0:0:2:0:0:0:3 gives 1:0:0:2::3. Of two equal
// runs the first is taken: 2001:DB8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1. A single zero group
// between others stays as 0, and a mapped address ends in dotted form, 7f00:1 becoming 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Table, IpAddressFormat,
                         testing::Values(FormatCase{"192.168.0.1", "192.168.0.1"},
                                         FormatCase{"0:0:0:0:0:0:0:1", "::1"},
                                         FormatCase{"0:0:0:0:0:0:0:0", "::"},
                                         FormatCase{"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
                                         FormatCase{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
                                         FormatCase{"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
                                         FormatCase{"fe80::0001", "fe80::1"},
                                         FormatCase{"1::", "1::"},
                                         FormatCase{"::ffff:7f00:1", "::ffff:127.0.0.1"}),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
}  // namespace tavrin::sys
