#pragma once
// What the platforms' name resolution and connection checks share: the platform files supply the
// system's calls (a blocking lookup, one connection attempt), sys/net.cpp the deadlines, the
// stop requests and the order in which addresses are tried. Included only by sys/net*.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys::net {

using Clock = std::chrono::steady_clock;

Error timeoutError(std::string detail);
Error canceledError();

// Milliseconds from now until `until`, never below zero: what a system wait is given.
[[nodiscard]] long long millisecondsLeft(Clock::time_point until);

// ---- Supplied by each platform ----------------------------------------------------------------

// Whether the system's network functions can be used at all (Windows: sockets started).
[[nodiscard]] Result<void> networkReady();

// Every address of `host` from the system's resolver, as standard text without repeats, in its
// order. Blocks until the resolver answers, which may be never: it is only called on a thread of
// its own. An error of kind dns with the resolver's text when it fails.
[[nodiscard]] Result<std::vector<std::string>> systemLookup(const std::string& host);

// Binds a TCP (or, with `udp`, a UDP) socket to `port` (0 meaning any free one) on 127.0.0.1, or
// with `everyAddress` on every IPv4 address, and closes it again: the port it had, or nullopt when
// it could not be bound.
[[nodiscard]] std::optional<std::uint16_t> bindAndRelease(bool udp, bool everyAddress,
                                                          std::uint16_t port);

// ---- Shared ------------------------------------------------------------------------------------

// One TCP connection attempt to a literal address, given up at `until` or on the caller's stop.
using ConnectAttempt =
    std::function<Result<void>(const std::string& address, Clock::time_point until)>;

// Tries every address of `host` (a literal address as it is, zone included; a name resolved first,
// within the same time) in turn until one connects, all within `timeout`. The last failure when
// none does.
[[nodiscard]] Result<void> connectToAnyAddress(std::string_view host,
                                               std::chrono::milliseconds timeout,
                                               const std::stop_token& stop,
                                               const ConnectAttempt& attempt);

}  // namespace tavrin::sys::net
