#pragma once
// HTTP(S) client of the OS layer: requests run on the calling thread.
//
// The body streams into a callback as it arrives, so a caller can keep it in memory, count it or
// drop it. Waits are bounded by watchdogs rather than a client-wide time-out: one until the response
// headers arrive, one re-armed before every body read, and an optional limit on the whole exchange.
// A stop_token cancels a request in flight within a fraction of a second. Errors carry a kind
// (dns, refused, reset, truncated, timeout, certificate, proxy, canceled, other) and the library's
// own text.
//
// Connections are kept open between requests. An HttpSession owns a set of open connections and
// makes one request at a time; a caller that makes a series of requests (a download worker) keeps
// one session for all of them, so each request after the first one to a server skips the
// connection and TLS handshakes. Redirects are followed afresh for every request (a signed,
// short-lived target is never remembered), but the connection to the target stays open as well.
// A session that ends hands its open connections back to its HttpClient, which gives them to the
// next session whose first request goes to the same server, for a while. The client also shares
// DNS answers and TLS sessions between all its sessions.
//
// Thread safety: an HttpClient may be used from several threads at once, and so may its send(),
// which makes a short session of its own. An HttpSession belongs to one thread at a time. Every
// session must end before its client does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

class HttpSession;
struct HttpConnections;  // the platform's set of open connections of one session

class HttpClient {
 public:
  explicit HttpClient(ProxyRule proxyRule = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Performs one request in a session of its own (which may pick up connections left open by
  // earlier sessions). The result is the final response (also for 4xx and 5xx statuses: a status
  // is not an error here). Errors: transport failures, watchdogs (kind timeout), a stop request
  // (kind canceled).
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop,
                                          const HeadersSink& onHeaders = {},
                                          const BodySink& onBody = {});

  // Closes every connection that no session is using.
  void closeIdle();

 private:
  friend class HttpSession;
  struct Shared;  // the platform's state: proxy rule, shared caches, idle connections
  std::unique_ptr<Shared> shared_;
};

class HttpSession {
 public:
  explicit HttpSession(HttpClient& client);
  // Hands the session's open connections back to the client.
  ~HttpSession();
  HttpSession(HttpSession&& other) noexcept;
  HttpSession& operator=(HttpSession&& other) = delete;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // As HttpClient::send, on this session's connections. A request that ends before its body does
  // (a sink returning false, a stop, an error) closes its connection; the next one opens another.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop,
                                          const HeadersSink& onHeaders = {},
                                          const BodySink& onBody = {});

 private:
  HttpClient* client_;
  std::unique_ptr<HttpConnections> connections_;  // taken from the client at the first request
};

}  // namespace tavrin::sys
