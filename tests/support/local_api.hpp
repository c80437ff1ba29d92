#pragma once
// Requests to a running program's own page and API on 127.0.0.1:47811, as the page and local
// tools make them: every API request carries the run's key, which a local tool reads from
// api.key beside config.json.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "sys/http_client.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

inline constexpr const char* pageUrl = "http://127.0.0.1:47811/";

struct HttpResult {
  int status = 0;  // 0 when the request failed
  std::string body;
};

// A request as given: no key unless the headers carry one.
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

// The running program's API as a local tool reaches it.
class LocalApi {
 public:
  explicit LocalApi(std::string key) : key_(std::move(key)) {}
  // Reads the key the program wrote into its folder; an empty key when there is none.
  static LocalApi ofFolder(const std::filesystem::path& programFolder) {
    return LocalApi(readFile(programFolder / "api.key"));
  }

  [[nodiscard]] const std::string& key() const { return key_; }

  [[nodiscard]] HttpResult get(const std::string& path) const {
    return http("GET", path, {}, {{"X-Tavrin-Key", key_}});
  }
  // A POST as the page sends it.
  HttpResult post(const std::string& path, const std::string& body = {}) const {
    return http("POST", path, body, {{"Origin", "http://127.0.0.1:47811"}, {"X-Tavrin-Key", key_}});
  }

 private:
  std::string key_;
};

}  // namespace tavrin::test
