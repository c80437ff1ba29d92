/*
 * Splits a peer address into its parts and decides whether a player may use it. parsePeerUri
 * checks only the form: it accepts unknown schemes, an empty host and a port of any size.
 * checkPeerUri first tests the raw text, then parses it and applies the stricter rules to the
 * parts, returning the player's message for the first rule broken.
 */
#include "config/peer_uri.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "config/text.hpp"

namespace tavrin {

namespace {

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool validHostChars(std::string_view host) {
  return std::ranges::none_of(host, [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Bytes above 0x7F pass, so a host name in UTF-8 is kept. Colons and brackets pass too,
    // because the caller hands in the authority before host and port are split.
    return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' ||
           c == '|' || c == '\\' || c == '^' || c == '`';
  });
}

bool allDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view peerSchemes[] = {"tcp", "udp", "ws", "wss", "quic", "wg"};

}  // namespace

std::optional<PeerUri> parsePeerUri(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;

  PeerUri uri;
  uri.scheme = std::string(text.substr(0, colon));
  std::ranges::transform(uri.scheme, uri.scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    uri.path = std::string(rest);  // "scheme:opaque" has no host
    return uri;
  }
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos) uri.path = std::string(rest.substr(end));
  // User info goes before the port is looked for, since "user:pw@host" has a colon of its own. The
  // path is already cut off, so an "@" in it does no harm.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!validHostChars(authority)) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  // Brackets shield the colons of an IPv6 address: "[::1]:11010" gives host "::1" and port
  // "11010", while "[::1]x" is refused.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto last = authority.rfind(':'); last != std::string_view::npos) {
    host = authority.substr(0, last);
    port = authority.substr(last + 1);
  }
  if (!allDigits(port)) return std::nullopt;
  uri.host = std::string(host);
  uri.port = std::string(port);
  uri.authority = std::string(authority);
  return uri;
}

Result<void> checkPeerUri(std::string_view text) {
  auto refuse = [&](std::string why) { return std::unexpected(Error::user(std::move(why))); };
  if (text.size() > peerUriLimit) {
    return refuse("节点地址太长了（最多 " + std::to_string(peerUriLimit) + " 个字符）：" +
                  quoted(text));
  }
  // Without this test "localhost:11010" would parse as scheme "localhost" with path "11010".
  if (text.find("://") == std::string_view::npos) {
    return refuse("节点地址要带协议，比如 tcp://1.2.3.4:11010");
  }
  // Covers the whole text, path included; parsePeerUri looks at the characters of the authority
  // only.
  const bool oneWord = std::ranges::none_of(text, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == ',';
  });
  if (!oneWord) return refuse("节点地址" + quoted(text) + "里不能有空格、逗号或控制字符");
  auto uri = parsePeerUri(text);
  if (!uri) return refuse("节点地址" + quoted(text) + "格式不对，比如 tcp://1.2.3.4:11010");
  if (std::ranges::find(peerSchemes, uri->scheme) == std::end(peerSchemes)) {
    return refuse("节点地址" + quoted(text) + "的协议用不了，只能用 tcp、udp、ws、wss、quic 或 wg");
  }
  if (uri->host.empty()) {
    return refuse("节点地址" + quoted(text) + "少了主机，比如 tcp://1.2.3.4:11010");
  }
  // A missing port is accepted. A present one is all digits after parsing, so only its range is
  // open: "0" and "65536" fail the bounds, and a number too big for int is caught through the
  // error code.
  if (!uri->port.empty()) {
    int port = 0;
    auto [end, error] =
        std::from_chars(uri->port.data(), uri->port.data() + uri->port.size(), port);
    if (error != std::errc() || port < 1 || port > 65535) {
      return refuse("节点地址" + quoted(text) + "的端口不对，要在 1 到 65535 之间");
    }
  }
  return {};
}

}  // namespace tavrin
