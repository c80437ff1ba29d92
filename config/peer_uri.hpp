#pragma once
// Parsing of EasyTier peer addresses such as "tcp://1.2.3.4:11010" or "wss://node.example/".

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tavrin
