#pragma once
// The machine's own addresses, as the network watcher compares them.

#include <string>
#include <vector>

#include "sys/netif.hpp"

namespace tavrin {

// The usable addresses of the interfaces that are up, without prefix lengths, sorted and joined
// with ",". Loopback, link-local and the room's own adapter never count.
std::string addressSet(const std::vector<sys::NetInterface>& interfaces);

}  // namespace tavrin
