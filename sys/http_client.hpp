#pragma once
// HTTP(S) client of the OS layer: one request per call, on the calling thread.
//
// The body streams into a callback as it arrives, so a caller can keep it in memory, count it or
// drop it. Waits are bounded by watchdogs rather than a client-wide time-out: one until the response
// headers arrive, one re-armed before every body read, and an optional limit on the whole exchange.
// A stop_token cancels a request in flight within a fraction of a second. Errors carry a kind
// (dns, refused, reset, timeout, certificate, proxy, canceled, other) and the library's own text.
//
// Thread safety: an HttpClient may be used from several threads at once; each send() is independent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent as given, e.g. {"Range", "bytes=0-0"}, {"User-Agent", "..."}
  std::string body;     // sent when not empty, or always for POST

  // Zero means no watchdog of that kind.
  std::chrono::milliseconds headersTimeout{0};  // from the start until the response headers are in
  std::chrono::milliseconds readTimeout{0};     // longest pause between two pieces of the body
  std::chrono::milliseconds totalTimeout{0};    // the whole exchange
  bool followRedirects = true;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;                  // of the final response after redirects
  std::optional<int64_t> contentLength; // absent when the response declares none
  std::string effectiveUrl;             // after redirects

  // Case-insensitive lookup of a header of the final response.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Called once the final response's headers are in. Returning false ends the request early
// without an error (for instance a caller that only wanted the status).
using HeadersSink = std::function<bool(const HttpResponse&)>;
// Called for every piece of the body in order. Returning false ends the request early without
// an error (a caller that has read enough).
using BodySink = std::function<bool(std::span<const std::byte>)>;

// Decides the proxy for a URL: empty means a direct connection, otherwise a proxy URL such as
// "http://127.0.0.1:8080". Asked once per request.
using ProxyRule = std::function<std::string(std::string_view url)>;

class HttpClient {
 public:
  explicit HttpClient(ProxyRule proxyRule = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs the request. The result is the final response (also for 4xx and 5xx statuses: a
  // status is not an error here). Errors: transport failures, watchdogs (kind timeout), a stop
  // request (kind canceled).
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop,
                                          const HeadersSink& onHeaders = {},
                                          const BodySink& onBody = {});

 private:
  ProxyRule proxyRule_;
};

}  // namespace tavrin::sys
