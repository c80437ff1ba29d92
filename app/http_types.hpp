#pragma once
// A request and a reply of the local API as plain values, so that the guard, the routes and the
// endpoints are functions from one to the other and can be tested without a socket.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

struct Request {
  std::string method;                 // "GET", "POST", "HEAD", ...
  std::string path;                   // the target up to "?", as sent
  std::string query;                  // after "?", without it; empty when none
  std::string host;                   // Host header, empty when absent
  std::optional<std::string> origin;  // Origin header when present
  std::string key;                    // X-Tavrin-Key header, empty when absent
  std::uint16_t clientPort = 0;       // the connection's two ports; 0 when unknown
  std::uint16_t serverPort = 0;
  std::string body;

  // First value of a query parameter, decoded; nullopt when the parameter is absent.
  [[nodiscard]] std::optional<std::string> queryValue(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace tavrin
