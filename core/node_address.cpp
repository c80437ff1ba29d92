/*
 * Sorts a node's host into usable, unresolved or unusable by looking up its name and testing the
 * addresses that come back.
 */
#include "core/node_address.hpp"

#include <algorithm>

#include "sys/net.hpp"

namespace tavrin {

HostCheck checkHost(std::string_view host, std::chrono::milliseconds deadline,
                    std::stop_token stop) {
  if (sys::isLiteralIp(host)) return {};
  auto addresses = sys::resolveHost(host, deadline, stop);
  if (!addresses || addresses->empty()) return {HostCheck::Outcome::unresolved, {}};
  // A mixed answer passes: one private address beside a public one is still usable.
  bool usable = std::ranges::any_of(*addresses, [](const std::string& address) {
    return !sys::isUnspecified(address) && !sys::isLoopback(address) && !sys::isPrivate(address);
  });
  if (usable) return {};
  return {HostCheck::Outcome::unusable, addresses->front()};
}

}  // namespace tavrin
