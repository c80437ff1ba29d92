#include "sys/proxy_address.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tavrin::sys {

namespace {

Error badProxy(std::string detail) {
  return Error::of(ErrorKind::proxy, "proxy failed", std::move(detail));
}

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      auto high = hexValue(text[at + 1]);
      auto low = hexValue(text[at + 2]);
      if (high && low) {
        decoded.push_back(static_cast<char>(*high * 16 + *low));
        at += 2;
        continue;
      }
    }
    decoded.push_back(text[at]);
  }
  return decoded;
}

bool validPort(std::string_view text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= 1 &&
         port <= 65535;
}

}  // namespace

Result<ProxyAddress> parseProxyAddress(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string name(url.substr(0, scheme));
    std::ranges::transform(name, name.begin(), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (name != "http") return std::unexpected(badProxy("proxy scheme not supported: " + name));
    rest = url.substr(scheme + 3);
  }
  auto authority = rest.substr(0, rest.find_first_of("/?#"));

  ProxyAddress address;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    auto credentials = authority.substr(0, at);
    auto colon = credentials.find(':');
    address.user = percentDecoded(credentials.substr(0, colon));
    if (colon != std::string_view::npos)
      address.password = percentDecoded(credentials.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(badProxy("bad proxy address"));
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return std::unexpected(badProxy("bad proxy address"));
    }
    if (!after.empty()) port = after.substr(1);
    if (host.size() <= 2) return std::unexpected(badProxy("proxy address without a host"));
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(badProxy("proxy address without a host"));
  if (authority.size() > host.size() && !validPort(port)) {
    return std::unexpected(badProxy("bad proxy port"));
  }
  address.server = std::string(authority);
  return address;
}

}  // namespace tavrin::sys
