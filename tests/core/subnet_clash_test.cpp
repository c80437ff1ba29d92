/*
 * Checks findSubnetClash, which compares the /24 around the room's address with the networks of
 * the local adapters, and the text subnetClashError makes of its result. Most inputs sit in one
 * table, where an empty optional means that no clash is expected. Adapters are plain values, so
 * the tests never look at the machine's own network.
 */
#include "core/subnet_clash.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using sys::NetInterface;

TEST(SubnetClash, ComparesTheRoomsSlash24WithEveryOtherNetwork) {
  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    std::optional<SubnetClash> clash;
  };
  const NetInterface loopback{"lo", true, true, {{"127.0.0.1", 8}, {"::1", 128}}};
  const NetInterface room{"Tavrin", true, false, {{"192.168.1.7", 24}}};
  const Case cases[] = {
      {"same /24",
       {loopback, {"eth0", true, false, {{"192.168.1.20", 24}}}},
       SubnetClash{"192.168.1.0/24", "eth0", "192.168.1.0/24"}},
      {"a wider LAN holding it",
       {{"以太网", true, false, {{"fe80::1", 64}, {"192.168.40.2", 16}}}},
       SubnetClash{"192.168.1.0/24", "以太网", "192.168.0.0/16"}},
      {"a narrower network inside it",
       {{"wg0", true, false, {{"192.168.1.200", 30}}}},
       SubnetClash{"192.168.1.0/24", "wg0", "192.168.1.200/30"}},
      {"a host route inside it",
       {{"tun0", true, false, {{"192.168.1.9", 32}}}},
       SubnetClash{"192.168.1.0/24", "tun0", "192.168.1.9/32"}},
      {"an adapter that is down still counts",
       {{"eth1", false, false, {{"192.168.1.1", 24}}}},
       SubnetClash{"192.168.1.0/24", "eth1", "192.168.1.0/24"}},
      {"a neighbouring /24",
       {loopback, {"eth0", true, false, {{"192.168.2.20", 24}}}},
       std::nullopt},
      {"a /23 beside it", {{"eth0", true, false, {{"192.168.2.1", 23}}}}, std::nullopt},
      {"only loopback, IPv6 and the room's own adapter",
       {loopback, room, {"eth0", true, false, {{"2001:db8::5", 64}}}},
       std::nullopt},
      {"the own address on an adapter of another name",
       {{"et_0_ab12", true, false, {{"192.168.1.7", 24}}}},
       std::nullopt},
      {"no interfaces", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto clash = findSubnetClash("192.168.1.7", c.interfaces);
    // Must stop the test on a mismatch, because the lines below dereference both optionals. Past
    // it both are set or both are empty.
    ASSERT_EQ(clash.has_value(), c.clash.has_value()) << c.name;
    if (!clash) continue;
    EXPECT_EQ(clash->roomRange, c.clash->roomRange) << c.name;
    EXPECT_EQ(clash->interface, c.clash->interface) << c.name;
    EXPECT_EQ(clash->otherRange, c.clash->otherRange) << c.name;
  }
  // The room's adapter is known by name in any case, and an address that is no IPv4 never clashes.
  EXPECT_FALSE(findSubnetClash("10.1.1.1", {{"TAVRIN", true, false, {{"10.1.1.2", 24}}}}));
  EXPECT_FALSE(findSubnetClash("fe80::1", {{"eth0", true, false, {{"fe80::2", 64}}}}));
  EXPECT_EQ(
      findSubnetClash("::ffff:10.0.0.5", {{"eth0", true, false, {{"10.0.0.1", 8}}}})->otherRange,
      "10.0.0.0/8");
}

// The three values are given in the order room range, adapter, other range, which is also their
// order in the message.
TEST(SubnetClash, TheErrorNamesBothNetworksAndTheAdapter) {
  EXPECT_EQ(
      subnetClashError({"192.168.1.0/24", "以太网", "192.168.0.0/16"}),
      "房间分到的网段 192.168.1.0/24 和本机网卡「以太网」的网段 192.168.0.0/16 重叠，"
      "继续会把你本地网络的流量引进房间，已退出房间。请让房间里的人换个房间码重开，或换个网络再进");
}

}  // namespace
}  // namespace tavrin
