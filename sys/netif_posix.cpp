/*
 * Flattens the linked list that getifaddrs allocates into one record per interface name, in order
 * of first appearance. Each entry is matched by name against the records built so far, and its
 * address, if it is IPv4 or IPv6, is turned into text with a prefix length and added there. The
 * results hold their own strings, so the list can be freed on return.
 */
#include "sys/netif.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "sys/fd_posix.hpp"

namespace tavrin::sys {
namespace {

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Leading one bits of the mask; a mask that is not contiguous (never seen in practice) still counts
// only its leading run.
int prefixOf(const unsigned char* mask, std::size_t size) {
  int length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    length += std::countl_one(mask[i]);
    if (mask[i] != 0xff) break;
  }
  return length;
}

// Needs a non-null ifa_addr, which the caller checks. Other families, such as link-level entries,
// give nullopt.
std::optional<InterfaceAddress> addressOf(const ifaddrs& entry) {
  char text[INET6_ADDRSTRLEN] = {};
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    // Without a netmask the address counts as a single host: 32 here, 128 for IPv6.
    int prefix = mask != nullptr ? prefixOf(reinterpret_cast<const unsigned char*>(&mask->sin_addr), 4) : 32;
    return InterfaceAddress{text, prefix};
  }
  if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask);
    if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    int prefix = mask != nullptr ? prefixOf(mask->sin6_addr.s6_addr, 16) : 128;
    return InterfaceAddress{text, prefix};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return std::unexpected(Error::of(ErrorKind::other, posix::errnoText(errno), "getifaddrs"));
  }
  std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
  std::vector<NetInterface> interfaces;
  // getifaddrs gives one entry per address (plus one per link), so entries are grouped by name.
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto found = std::ranges::find(interfaces, std::string_view(entry->ifa_name), &NetInterface::name);
    if (found == interfaces.end()) {
      interfaces.push_back({.name = entry->ifa_name,
                            .up = (entry->ifa_flags & IFF_UP) != 0,
                            .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                            .addresses = {}});
      // push_back may reallocate and invalidate iterators, so the position is taken again.
      found = interfaces.end() - 1;
    }
    // Comes after the insertion, so an interface without addresses is still listed.
    if (entry->ifa_addr == nullptr) continue;
    if (auto address = addressOf(*entry)) found->addresses.push_back(std::move(*address));
  }
  return interfaces;
}

}  // namespace tavrin::sys
