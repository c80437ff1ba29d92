#pragma once
// Whether the room's virtual network would cover a network the machine already has.
//
// The room's /24 comes from the core's DHCP, which follows the other members: a member in the
// player's own home subnet would put the adapter into that subnet, and its route (given priority
// by the tuning on Windows, more specific than a wider LAN's anywhere) would send the player's
// LAN traffic into the room. So the room's /24 is compared with every other IPv4 network of the
// machine as soon as the address is known, before anything is tuned.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/netif.hpp"

namespace tavrin {

struct SubnetClash {
  std::string roomRange;   // "192.168.1.0/24"
  std::string interface;   // the other adapter's name
  std::string otherRange;  // its network, "192.168.0.0/16"
};

// The first IPv4 network of another interface that shares an address with the room's /24. Skipped:
// loopback, the room's own adapter (by name), and the room's own address wherever it shows up.
// nullopt for no clash, and for a room address that is no IPv4 address.
[[nodiscard]] std::optional<SubnetClash> findSubnetClash(
    std::string_view roomAddress, const std::vector<sys::NetInterface>& interfaces);

// The room's last error for a clash: names both networks and the adapter.
[[nodiscard]] std::string subnetClashError(const SubnetClash& clash);

}  // namespace tavrin
