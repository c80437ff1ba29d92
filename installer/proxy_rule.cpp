/*
 * Decides for each request URL which proxy it goes through, where an empty string means a direct
 * connection. At start systemProxy runs the registry query and parseRegProxy picks the address out
 * of its text. installerProxyRule keeps that answer together with the environment lookup and
 * returns a callable, which asks environmentProxy first for every URL and falls back to the kept
 * address. The environment is therefore looked up on each call, while the registry answer stays as
 * it was. Both sources rely on parseUrl, which also brings hosts into the lower-case, bracket-free
 * form that the comparisons expect.
 */
#include "installer/proxy_rule.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

#include "sys/ip_address.hpp"
#include "sys/os.hpp"
#include "sys/process.hpp"

namespace tavrin {

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  // 0 is free to mean this because parsePort refuses it.
  int port = 0;        // 0 when none was written
};

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7F would be as plain char.
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one; callers skip the
// blanks. The parts are views into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end test makes the whole text count: "80x" is refused although from_chars reads 80 from
  // it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "host", "host:port", "[v6]", "[v6]:port"; nullopt for a malformed port or bracket.
std::optional<std::pair<std::string, int>> splitHostPort(std::string_view authority) {
  // Brackets are handled first because the colons inside them belong to the address: "[::1]:8080"
  // gives host "::1" and port 8080.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto host = authority.substr(1, close - 1);
    auto rest = authority.substr(close + 1);
    if (rest.empty()) return std::pair{lowerCase(host), 0};
    if (!rest.starts_with(':')) return std::nullopt;
    auto port = parsePort(rest.substr(1));
    if (!port) return std::nullopt;
    return std::pair{lowerCase(host), *port};
  }
  auto colon = authority.find(':');
  // More than one colon without brackets: a bare IPv6 address, which has no port.
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos) {
    return std::pair{lowerCase(authority), 0};
  }
  auto port = parsePort(authority.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::pair{lowerCase(authority.substr(0, colon)), *port};
}

std::optional<UrlParts> parseUrl(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  auto rest = url.substr(schemeEnd + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto hostPort = splitHostPort(authority);
  if (!hostPort || hostPort->first.empty()) return std::nullopt;
  return UrlParts{lowerCase(url.substr(0, schemeEnd)), hostPort->first, hostPort->second};
}

bool isLoopbackHost(std::string_view host) { return host == "localhost" || sys::isLoopback(host); }

std::optional<std::string> firstSet(const EnvironmentLookup& env, const std::string& upper,
                                    const std::string& lower) {
  for (const auto& name : {upper, lower}) {
    // A variable set to an empty text counts as unset, so an empty upper-case one still lets the
    // lower-case one through.
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Whether an address lies in "a.b.c.d/n" or "v6/n".
bool inNetwork(const sys::IpAddress& address, std::string_view cidr) {
  auto slash = cidr.find('/');
  auto network = sys::parseIp(cidr.substr(0, slash));
  int bits = 0;
  auto length = cidr.substr(slash + 1);
  if (!network ||
      std::from_chars(length.data(), length.data() + length.size(), bits).ec != std::errc()) {
    return false;
  }
  const auto net = network->unmapped();
  // Addresses of different families never match. The limits on bits also keep the loop below
  // inside the address bytes.
  if (net.v6 != address.v6 || bits < 0 || bits > (net.v6 ? 128 : 32)) return false;
  for (int bit = 0; bit < bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((net.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// NO_PROXY entries: "*", addresses, networks, "host[:port]", "domain" (with its subdomains) and
// ".domain" (subdomains only), separated by commas.
bool excluded(const UrlParts& url, int port, std::string_view noProxy) {
  // Empty when the host is a name. Names are not resolved here, so such a host can match neither a
  // network nor an address entry.
  const auto address = sys::parseIp(url.host);
  for (auto rawEntry : split(noProxy, ',')) {
    const std::string entry = lowerCase(trim(rawEntry));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (address && inNetwork(address->unmapped(), entry)) return true;
      continue;
    }
    auto hostPort = splitHostPort(entry);
    if (!hostPort) continue;
    auto [host, entryPort] = *hostPort;
    // An entry without a port covers all ports of its host.
    if (entryPort != 0 && entryPort != port) continue;
    // Both sides are parsed and formatted again, so two spellings of one IPv6 address compare
    // equal.
    if (auto entryAddress = sys::parseIp(host)) {
      if (address &&
          sys::formatIp(entryAddress->unmapped()) == sys::formatIp(address->unmapped())) {
        return true;
      }
      continue;
    }
    // "*.example.com" becomes ".example.com" and so covers subdomains only. For a plain domain the
    // dot added in the comparison keeps "notexample.com" from matching "example.com".
    if (host.starts_with("*.")) host.erase(0, 1);
    if (host.starts_with('.')) {
      if (url.host.ends_with(host)) return true;
    } else if (url.host == host || url.host.ends_with("." + host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string environmentProxy(std::string_view url, const EnvironmentLookup& env) {
  auto parts = parseUrl(url);
  if (!parts || isLoopbackHost(parts->host)) return {};
  std::optional<std::string> proxy;
  int defaultPort = 0;
  if (parts->scheme == "https") {
    proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
    defaultPort = 443;
  } else if (parts->scheme == "http") {
    proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
    defaultPort = 80;
  }
  if (!proxy) return {};
  auto noProxy = firstSet(env, "NO_PROXY", "no_proxy");
  // The scheme's default port stands in for a missing one, so that an entry such as
  // "example.com:443" also covers an https URL written without a port.
  if (noProxy && excluded(*parts, parts->port != 0 ? parts->port : defaultPort, *noProxy)) {
    return {};
  }
  if (proxy->find("://") == std::string::npos) return "http://" + *proxy;
  return *proxy;
}

std::optional<std::string> parseRegProxy(std::string_view output) {
  bool enabled = false;
  std::string server;
  for (auto line : split(output, '\n')) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      // "\r" counts as blank because splitting at "\n" leaves it at the end of Windows lines.
      at = line.find_first_not_of(" \t\r\v\f", at);
      if (at == std::string_view::npos) break;
      auto end = std::min(line.find_first_of(" \t\r\v\f", at), line.size());
      fields.push_back(line.substr(at, end - at));
      at = end;
    }
    // A value line has a name, a type and the data, as in "ProxyEnable REG_DWORD 0x1"; the key's
    // own heading and blank lines have fewer fields.
    if (fields.size() < 3) continue;
    if (fields[0] == "ProxyEnable") {
      enabled = fields[2].size() == 3 && fields[2].starts_with("0x") && fields[2][2] == '1';
    } else if (fields[0] == "ProxyServer") {
      server = fields[2];
    }
  }
  if (!enabled || server.empty()) return std::nullopt;

  std::string selected;
  if (server.find('=') != std::string::npos) {
    // "http=host:port;https=host:port;socks=host:port"
    for (auto item : split(server, ';')) {
      auto equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      auto key = item.substr(0, equals);
      auto value = item.substr(equals + 1);
      // https wins in either order: it overwrites an earlier http, while http only fills an empty
      // choice. A list with socks alone leaves nothing selected.
      if (key == "https") selected = value;
      if (key == "http" && selected.empty()) selected = value;
    }
    if (selected.empty()) return std::nullopt;
  } else {
    selected = server;
  }
  if (selected.find("://") == std::string::npos) selected = "http://" + selected;
  // Parsed only to check that there is a readable host and port; the text itself is returned.
  if (!parseUrl(selected)) return std::nullopt;
  return selected;
}

std::optional<std::string> systemProxy() {
  if (sys::assetOsWord() != "windows") return std::nullopt;
  // The system's own reg.exe by its full path, never one found in the working folder or the PATH.
  auto reg = sys::systemProgram("reg");
  if (!reg) return std::nullopt;
  sys::SpawnOptions options{
      .program = *reg,
      .args = {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"},
      .outputEncoding = sys::TextEncoding::console,
  };
  auto result = sys::runCapture(options, std::chrono::seconds(10));
  // A query that ran but printed neither value is not caught here; parseRegProxy returns nullopt
  // for it.
  if (!result) return std::nullopt;
  return parseRegProxy(result->output);
}

sys::ProxyRule installerProxyRule(std::optional<std::string> systemProxy, EnvironmentLookup env) {
  // The callable owns both values, so it can be kept after this function's arguments are gone.
  return [systemProxy = std::move(systemProxy), env = std::move(env)](std::string_view url) {
    if (auto fromEnvironment = environmentProxy(url, env); !fromEnvironment.empty()) {
      return fromEnvironment;
    }
    // Loopback is tested again because an empty answer from environmentProxy does not say why it
    // is empty, and the system proxy must not take over for a local host.
    auto parts = parseUrl(url);
    if (!systemProxy || (parts && isLoopbackHost(parts->host))) return std::string();
    return *systemProxy;
  };
}

}  // namespace tavrin
