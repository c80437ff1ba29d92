#pragma once
// Parsing of EasyTier peer addresses such as "tcp://1.2.3.4:11010" or "wss://node.example/".

#include <optional>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin {

struct PeerUri {
  std::string scheme;  // lower case
  std::string host;    // without port; IPv6 without brackets
  std::string port;    // digits as written, empty when the address gives none
  std::string path;
  // Host and port together as written ("1.2.3.4:11010", "[::1]:5"); empty when there is no host.
  std::string authority;
};

// nullopt when the text is not an absolute URI (no scheme, a bad port, white space or control
// characters in the host part).
std::optional<PeerUri> parsePeerUri(std::string_view text);

// The size limit of one peer address, in bytes.
inline constexpr std::size_t peerUriLimit = 255;

// Whether the core may be given this address as a peer: a tcp, udp, ws, wss, quic or wg URI with a
// host, short, and one word the core can neither read as an option nor split into two addresses
// (it splits at commas). Other schemes make the core fetch a URL, look up DNS records or open a
// local socket, so they are refused. The error is the player's text naming the address.
[[nodiscard]] Result<void> checkPeerUri(std::string_view text);

}  // namespace tavrin
