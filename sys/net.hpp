#pragma once
// Name resolution and TCP reachability checks, each bounded by a deadline and a stop token.
// The address texts these return (and the helpers that classify them) are in sys/ip_address.hpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"
#include "sys/ip_address.hpp"

namespace tavrin::sys {

// A TCP port on 127.0.0.1 that was free a moment ago (another program may take it before it is
// used); nullopt when no socket could be bound.
[[nodiscard]] std::optional<std::uint16_t> freeLocalPort();

// Whether a listener must ask for address reuse to bind its fixed port again while connections of
// an earlier run still linger (POSIX: yes; Windows binds exclusively instead).
[[nodiscard]] bool listenerNeedsReuseAddress();

// Every address of the host, IPv4 and IPv6, in the resolver's order, as standard text ("1.2.3.4",
// "2001:db8::1"). A literal address comes back as itself. Errors: kind dns (the resolver's text;
// also when it finds no address), timeout when the deadline passes first, canceled on stop.
// The wait is really bounded: a lookup the system resolver is still busy with is left to finish
// in the background.
[[nodiscard]] Result<std::vector<std::string>> resolveHost(std::string_view host,
                                                           std::chrono::milliseconds deadline,
                                                           std::stop_token stop = {});

// Opens a TCP connection to host:port and closes it at once. A name is resolved first, within the
// same time-out, and each of its addresses is tried in turn. Errors: refused, reset, timeout, dns,
// canceled, or other with the system's text.
[[nodiscard]] Result<void> tcpConnect(std::string_view host, std::uint16_t port,
                                      std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace tavrin::sys
