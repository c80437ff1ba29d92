/*
 * Checks how addressSet reduces a list of interfaces to one comma-joined text.
 */
#include "core/network_watch.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(AddressSet, CountsOnlyTheMachinesOwnUsableAddresses) {
  std::vector<sys::NetInterface> interfaces{
      {"lo", true, true, {{"127.0.0.1", 8}, {"::1", 128}}},
      {"wlan0", true, false, {{"192.168.1.20", 24}, {"fe80::1", 64}, {"2001:db8::5", 64}}},
      {"eth0", true, false, {{"10.0.0.9", 8}, {"169.254.3.3", 16}}},
      {"tavrin", true, false, {{"10.126.126.1", 24}}},  // the room's own adapter, any case
      {"eth1", false, false, {{"172.16.0.1", 12}}},     // down
  };
  EXPECT_EQ(addressSet(interfaces), "10.0.0.9,192.168.1.20,2001:db8::5");
  EXPECT_EQ(addressSet({}), "");
}

}  // namespace
}  // namespace tavrin
