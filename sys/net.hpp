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

// A port that both TCP and UDP could bind on every IPv4 address a moment ago, for a program that
// listens on both; nullopt when a few tries found none.
[[nodiscard]] std::optional<std::uint16_t> freeListenerPort();

// Whether a listener must ask for address reuse to bind its fixed port again while connections of
// an earlier run still linger (POSIX: yes; Windows binds exclusively instead).
[[nodiscard]] bool listenerNeedsReuseAddress();

// Makes a listener socket, before it is bound, the only one its port can have: no other socket,
// of any program and whatever options it sets, can bind the same port beside it and take its
// connections. `socket` is the socket's native handle.
[[nodiscard]] Result<void> claimPortExclusively(std::uintptr_t socket);

// Waits until a connected socket has something to read (bytes, the peer's close, an error), for at
// most `limit`. `socket` is the socket's native handle. False when the limit passed first. A
// blocking read has no time limit of its own (a receive time-out on the socket is not honoured by
// every library that reads it), so a server bounds its waits with this before reading.
[[nodiscard]] bool waitForSocketInput(std::uintptr_t socket, std::chrono::milliseconds limit);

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
