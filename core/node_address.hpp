#pragma once
// Whether a node's host name leads anywhere useful. A name that resolves only to loopback,
// private or unspecified addresses is a sign of a poisoned or dead DNS entry.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace tavrin {

struct HostCheck {
  enum class Outcome { usable, unresolved, unusable };
  Outcome outcome = Outcome::usable;
  std::string firstAddress;  // for unusable: the first address the name resolved to
};

// A literal IP address is usable whatever it is; a name must resolve to at least one public
// address within the deadline.
HostCheck checkHost(std::string_view host, std::chrono::milliseconds deadline,
                    std::stop_token stop);

}  // namespace tavrin
