#include "config/peer_uri.hpp"

#include <algorithm>
#include <cctype>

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
    return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' ||
           c == '|' || c == '\\' || c == '^' || c == '`';
  });
}

bool allDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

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
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!validHostChars(authority)) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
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

}  // namespace tavrin
