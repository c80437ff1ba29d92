/*
 * Finds the loopback interface by its address in the live system list, then checks its flags, its
 * prefix and that interface names are unique.
 */
#include "sys/netif.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin::sys {
namespace {

TEST(ListInterfaces, LoopbackIsListedWithItsAddress) {
  auto interfaces = listInterfaces();
  ASSERT_TRUE(interfaces) << interfaces.error().message;
  auto loopback = std::ranges::find_if(*interfaces, [](const NetInterface& i) {
    return std::ranges::any_of(i.addresses, [](const InterfaceAddress& a) { return a.address == "127.0.0.1"; });
  });
  // Ends the test here on a miss, since loopback is dereferenced below.
  ASSERT_NE(loopback, interfaces->end());
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  auto address = std::ranges::find(loopback->addresses, std::string("127.0.0.1"), &InterfaceAddress::address);
  EXPECT_EQ(address->prefixLength, 8);
  for (const auto& i : *interfaces) {
    EXPECT_FALSE(i.name.empty());
    // An interface with several addresses must still be one entry.
    EXPECT_EQ(std::ranges::count(*interfaces, i.name, &NetInterface::name), 1) << i.name;
  }
}

}  // namespace
}  // namespace tavrin::sys
