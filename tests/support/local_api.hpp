#pragma once
// Requests to a running program's own page and API on 127.0.0.1:47811, as the page makes them.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "sys/http_client.hpp"

namespace tavrin::test {

inline constexpr const char* pageUrl = "http://127.0.0.1:47811/";

struct HttpResult {
  int status = 0;  // 0 when the request failed
  std::string body;
};

inline HttpResult http(const std::string& method, const std::string& path,
                       const std::string& body = {}, sys::HttpHeaders headers = {}) {
  sys::HttpClient client;
  HttpResult result;
  sys::HttpRequest request{.method = method,
                           .url = std::string("http://127.0.0.1:47811") + path,
                           .headers = std::move(headers),
                           .body = body,
                           .totalTimeout = std::chrono::seconds(10)};
  auto response = client.send(request, {}, {}, [&](std::span<const std::byte> piece) {
    result.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  if (response) result.status = response->status;
  return result;
}

// A POST as the page sends it.
inline HttpResult post(const std::string& path, const std::string& body = {}) {
  return http("POST", path, body, {{"Origin", "http://127.0.0.1:47811"}});
}

}  // namespace tavrin::test
