// HTTP client over WinHTTP in asynchronous mode; the steps of one request and their watchdogs are
// in winhttp_request_win32.cpp. A request goes through its phases as the curl client's does: its
// handle is set up, the request sent and the response's headers read, then its body.
//
// Redirects are followed here too, hop by hop, so that the connections of every hop stay open.
//
// WinHTTP keeps the connections a finished request leaves open inside the session handle
// (WinHttpOpen) that made it, so one of our sessions holds WinHTTP session handles across its
// requests, one per proxy route, and the client lends idle ones to later sessions. The proxy is
// fixed when a WinHTTP session opens; asking for a route that is not open yet opens another.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/http_client.hpp"
#include "sys/http_header_block.hpp"
#include "sys/http_session_pool.hpp"
#include "sys/http_transport.hpp"
#include "sys/proxy_address.hpp"
#include "sys/wide_text_win32.hpp"
#include "sys/winhttp_error.hpp"
#include "sys/winhttp_request_win32.hpp"

namespace tavrin::sys {

namespace {

using Clock = win32::HttpClock;
using Target = win32::HttpTarget;
using win32::InternetHandle;
using win32::kHttpReadSize;
using win32::WinHttpRequest;

constexpr DWORD kMaxRedirects = 10;
// How long body bytes that keep coming are gathered into one piece before the sink gets them.
constexpr std::chrono::milliseconds kGatherFor{20};
// WinHTTP's own time limits only bound a request that has no watchdog of its own (30 s for a read
// by default would cut a slow but moving download short): five minutes, like curl's connect limit.
constexpr int kLibraryLimitMs = 300'000;

// ---- the target ---------------------------------------------------------------------------------

// The URL in the parts WinHTTP wants apart; only http and https are taken.
Result<Target> targetOf(const std::string& url) {
  auto setupError = [&](std::string detail) {
    return std::unexpected(Error::of(ErrorKind::other, "request failed", std::move(detail)));
  };
  const std::wstring wide = win32::toUtf16(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return setupError(winHttpErrorName(GetLastError()) + ": " + url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return setupError("only http and https are supported: " + url);
  }
  if (parts.dwHostNameLength == 0) return setupError("URL without a host: " + url);
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (parts.lpszUrlPath != nullptr)
    target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // A fragment belongs to the page, never to the request.
    target.pathAndQuery.append(extra.substr(0, extra.find(L'#')));
  }
  if (target.pathAndQuery.empty() || target.pathAndQuery.front() != L'/') {
    target.pathAndQuery.insert(0, L"/");
  }
  return target;
}

// ---- headers ------------------------------------------------------------------------------------

// A header line as WinHTTP takes it; a line break inside a name or a value would start a header
// of its own, so such a header is refused.
Result<std::wstring> headerLine(const std::string& name, const std::string& value) {
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (name.empty() || name.find(':') != std::string::npos || std::ranges::any_of(name, bad) ||
      std::ranges::any_of(value, bad)) {
    return std::unexpected(
        Error::of(ErrorKind::other, "request failed", "invalid request header: " + name));
  }
  return win32::toUtf16(name + ": " + value);
}

std::optional<std::wstring> queryText(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// ---- redirects ----------------------------------------------------------------------------------

// Where one hop of a request went: the final response, or the next URL when it was a redirect to
// follow.
struct Hop {
  HttpResponse response;
  std::string redirectTo;  // empty for the final response
};

// The redirects followed, as curl follows them: a status that names another place to go.
bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect's own body is read to its end, so its connection can serve the next request, unless
// it is unreasonably long.
constexpr int64_t kLongestRedirectBody = 1 << 20;

// ---- setting the request up ---------------------------------------------------------------------

// Cookies, WinHTTP's own redirects and the logged-on user's credentials stay out of the request;
// the proxy's credentials, when it has any, go in.
Result<void> configure(HINTERNET handle, const ProxyAddress* proxy) {
  auto set = [&](DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
  };
  // Credentials of the logged-on user never go out on their own, not even to the intranet.
  bool ready =
      set(WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS) &&
      set(WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH) &&
      WinHttpSetTimeouts(handle, 0, kLibraryLimitMs, kLibraryLimitMs, kLibraryLimitMs);
  if (ready && proxy != nullptr && !proxy->user.empty()) {
    std::wstring user = win32::toUtf16(proxy->user);
    std::wstring password = win32::toUtf16(proxy->password);
    ready = WinHttpSetOption(handle, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                             static_cast<DWORD>(user.size())) &&
            WinHttpSetOption(handle, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                             static_cast<DWORD>(password.size()));
  }
  if (!ready) {
    return std::unexpected(Error::of(ErrorKind::other, "request could not be set up",
                                     winHttpErrorName(GetLastError())));
  }
  return {};
}

Result<void> addHeaders(const WinHttpRequest& call, const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    auto line = headerLine(name, value);
    if (!line) return std::unexpected(line.error());
    // An empty value with REPLACE would remove the header instead of sending it empty.
    const DWORD mode = WINHTTP_ADDREQ_FLAG_ADD | (value.empty() ? 0 : WINHTTP_ADDREQ_FLAG_REPLACE);
    if (!WinHttpAddRequestHeaders(call.handle(), line->c_str(), static_cast<DWORD>(line->size()),
                                  mode)) {
      return std::unexpected(call.failure(GetLastError()));
    }
  }
  return {};
}

Result<void> setUp(WinHttpRequest& call, HINTERNET session, const Target& target,
                   const ProxyAddress* proxy, const HttpRequest& request, const HttpRequest& hop) {
  const std::wstring method = win32::toUtf16(hop.method);
  if (method.empty()) {
    return std::unexpected(Error::of(ErrorKind::other, "request failed", "bad request method"));
  }
  if (auto opened = call.open(session, target, method); !opened) return opened;
  if (auto options = configure(call.handle(), proxy); !options) return options;
  return addHeaders(call, request.headers);
}

// ---- sending, and the response's headers --------------------------------------------------------

Result<void> sendAndReceiveHeaders(WinHttpRequest& call, const std::string& body) {
  // The body is WinHTTP's to read until the request is done, so it is copied into the exchange.
  auto& exchange = call.exchange();
  exchange.body = body;
  const DWORD bodySize = static_cast<DWORD>(exchange.body.size());
  void* bodyData = bodySize > 0 ? exchange.body.data() : WINHTTP_NO_REQUEST_DATA;
  if (auto sent = call.step([&] {
        return WinHttpSendRequest(call.handle(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData,
                                  bodySize, bodySize, call.context());
      });
      !sent) {
    return sent;
  }
  return call.step([&] { return WinHttpReceiveResponse(call.handle(), nullptr); });
}

// Whether the answer came over TLS, that is from the server at the far end of the tunnel rather
// than from the proxy. When WinHTTP cannot tell, the answer is taken as the server's.
bool answeredThroughTunnel(HINTERNET request) {
  DWORD flags = 0;
  DWORD size = sizeof flags;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size)) return true;
  return (flags & SECURITY_FLAG_SECURE) != 0;
}

HttpResponse readResponse(HINTERNET request, const std::string& url) {
  HttpResponse response;
  if (auto raw = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
    auto block = parseHeaderBlock(win32::toUtf8(*raw));
    response.status = block.status;
    response.headers = std::move(block.headers);
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    response.status = static_cast<int>(status);
  }
  response.contentLength = declaredContentLength(response.headers);
  response.effectiveUrl = url;
  return response;
}

// ---- the body -----------------------------------------------------------------------------------

// Reads the body into the sink; false when the sink had enough. WinHTTP is asked how much has
// arrived before every read and the read takes no more than that: a read for more than has arrived
// waits for the rest (Wine's even does so on the calling thread, out of reach of the watchdogs).
// What arrives in quick succession is handed on in one piece of up to 64 KiB; when the next bytes
// are slow to come, what is there goes to the sink first.
Result<bool> readBody(WinHttpRequest& call, const BodySink& onBody, int64_t& received) {
  auto& buffer = call.exchange().buffer;
  std::size_t filled = 0;
  auto deliver = [&] {
    const std::size_t size = std::exchange(filled, 0);
    return size == 0 || !onBody || onBody(std::span<const std::byte>(buffer.data(), size));
  };
  for (;;) {
    if (auto begun = call.begin([&] { return WinHttpQueryDataAvailable(call.handle(), nullptr); });
        !begun) {
      return std::unexpected(begun.error());
    }
    auto done = call.wait(Clock::now() + kGatherFor);
    if (done && !*done) {
      if (!deliver()) return false;
      done = call.wait();
    }
    if (!done) return std::unexpected(done.error());
    // Nothing more is read once more all the same: only a read that finds the end lets WinHTTP
    // keep the connection for the next request, and only a read tells a reset connection (an
    // error) from one closed in order (nothing), which asking how much is there does not.
    const DWORD available = call.exchange().count;
    const DWORD wanted = std::max<DWORD>(
        1, static_cast<DWORD>(std::min<std::size_t>(available, kHttpReadSize - filled)));
    if (auto read = call.step([&] {
          return WinHttpReadData(call.handle(), buffer.data() + filled, wanted, nullptr);
        });
        !read) {
      return std::unexpected(read.error());
    }
    const DWORD count = call.exchange().count;
    if (count == 0) break;
    call.progressed();
    received += count;
    filled += count;
    if (filled == kHttpReadSize && !deliver()) return false;
  }
  return deliver();
}

// WinHTTP ends a body that the server closed in order before its declared length like any other;
// only the count tells.
Result<void> checkBodyLength(int64_t received, std::optional<int64_t> expected) {
  if (!expected || received >= *expected) return {};
  return std::unexpected(Error::of(ErrorKind::truncated, httpErrorMessage(ErrorKind::truncated),
                                   "body ended after " + std::to_string(received) + " of " +
                                       std::to_string(*expected) + " bytes"));
}

// ---- one hop ------------------------------------------------------------------------------------

// One hop of a request, from opening its handle to the end of its body. `hop` holds the URL,
// method and body of this hop; everything else comes from `request`. The watchdogs run from
// `start`, the start of the first hop.
Result<Hop> runHop(const HttpRequest& request, const HttpRequest& hop, HINTERNET session,
                   const Target& target, const ProxyAddress* proxy, Clock::time_point start,
                   std::stop_token stop, const HeadersSink& onHeaders, const BodySink& onBody) {
  WinHttpRequest call(request, proxy != nullptr, target.secure, start, std::move(stop));
  if (auto ready = setUp(call, session, target, proxy, request, hop); !ready) {
    return std::unexpected(ready.error());
  }
  if (auto answered = sendAndReceiveHeaders(call, hop.body); !answered) {
    return std::unexpected(answered.error());
  }
  Hop outcome{readResponse(call.handle(), hop.url), {}};
  HttpResponse& response = outcome.response;
  if (call.tunnel() && response.status >= 300 && !answeredThroughTunnel(call.handle())) {
    // The proxy refused the tunnel and WinHTTP hands on its answer as if it were the server's.
    return std::unexpected(
        Error::of(ErrorKind::proxy, httpErrorMessage(ErrorKind::proxy),
                  "proxy refused the tunnel: HTTP " + std::to_string(response.status)));
  }
  int64_t received = 0;

  // Redirects are followed here rather than by WinHTTP, whose own following closes the connection
  // of a hop to another server (Wine's does); read to its end here, a redirect leaves its
  // connection for the next request, as curl does.
  auto location = response.header("Location");
  if (request.followRedirects && isFollowedRedirect(response.status) && location &&
      !location->empty()) {
    int64_t drained = 0;
    auto drain = [&](std::span<const std::byte> piece) {
      drained += static_cast<int64_t>(piece.size());
      return drained < kLongestRedirectBody;
    };
    if (auto read = readBody(call, drain, received); !read) return std::unexpected(read.error());
    outcome.redirectTo = resolveLocation(hop.url, *location);
    return outcome;
  }

  call.headersArrived();
  if (onHeaders && !onHeaders(response)) return outcome;
  const auto expected = expectedBodyLength(hop.method, response.status, response.headers);
  auto wholeBody = readBody(call, onBody, received);
  if (!wholeBody) return std::unexpected(wholeBody.error());
  if (!*wholeBody) return outcome;  // the sink had enough
  if (auto complete = checkBodyLength(received, expected); !complete) {
    return std::unexpected(complete.error());
  }
  return outcome;
}

// ---- the session's routes -----------------------------------------------------------------------

// WinHTTP's session handle for one proxy route: the place its open connections are kept.
Result<InternetHandle> openSession(const std::string& proxyServer) {
  std::optional<std::wstring> server;
  if (!proxyServer.empty()) server = win32::toUtf16(proxyServer);
  // The proxy rule is the only authority: no agent of the machine's own, none of its proxy
  // settings, and loopback addresses too go through a proxy the rule named ("<-loopback>" takes
  // away the bypass Windows otherwise adds for them).
  InternetHandle session(
      WinHttpOpen(nullptr, server ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                  server ? server->c_str() : WINHTTP_NO_PROXY_NAME,
                  server ? L"<-loopback>" : WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) {
    return std::unexpected(Error::of(ErrorKind::other, "HTTP library could not create a request",
                                     winHttpErrorName(GetLastError())));
  }
  // TLS 1.2 and 1.3 where the system knows 1.3; older systems refuse the unknown flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

}  // namespace

struct HttpConnections {
  // One WinHTTP session per proxy route ("" is direct), each with the connections it keeps.
  std::vector<std::pair<std::string, InternetHandle>> routes;
  std::string origin;  // of the latest request

  Result<HINTERNET> route(const std::string& proxyServer) {
    for (auto& [server, session] : routes) {
      if (server == proxyServer) return session.get();
    }
    auto session = openSession(proxyServer);
    if (!session) return std::unexpected(session.error());
    routes.emplace_back(proxyServer, std::move(*session));
    return routes.back().second.get();
  }
};

struct HttpClient::Shared {
  explicit Shared(ProxyRule rule) : proxyRule(std::move(rule)) {}

  const ProxyRule proxyRule;
  HttpSessionPool<HttpConnections> idle;
};

HttpClient::HttpClient(ProxyRule proxyRule)
    : shared_(std::make_unique<Shared>(std::move(proxyRule))) {}

HttpClient::~HttpClient() = default;

void HttpClient::closeIdle() { shared_->idle.closeAll(); }

// Here rather than in http_client.cpp: these need the platform's own connection sets.
HttpSession::HttpSession(HttpClient& client) : client_(&client) {}

HttpSession::~HttpSession() {
  if (connections_) {
    std::string origin = connections_->origin;
    client_->shared_->idle.giveBack(std::move(origin), std::move(connections_));
  }
}

HttpSession::HttpSession(HttpSession&& other) noexcept
    : client_(other.client_), connections_(std::move(other.connections_)) {}

Result<HttpResponse> HttpSession::send(const HttpRequest& request, std::stop_token stop,
                                       const HeadersSink& onHeaders, const BodySink& onBody) {
  if (stop.stop_requested()) {
    return std::unexpected(Error::of(ErrorKind::canceled, httpErrorMessage(ErrorKind::canceled)));
  }
  auto target = targetOf(request.url);
  if (!target) return std::unexpected(target.error());
  if (request.body.size() > 0xFFFF'FFFFu) {
    return std::unexpected(Error::of(ErrorKind::other, "request failed", "request body too large"));
  }

  HttpClient::Shared& shared = *client_->shared_;
  const std::string proxyUrl = shared.proxyRule ? shared.proxyRule(request.url) : std::string();
  std::optional<ProxyAddress> proxy;
  if (!proxyUrl.empty()) {
    auto parsed = parseProxyAddress(proxyUrl);
    if (!parsed) return std::unexpected(parsed.error());
    proxy = std::move(*parsed);
  }

  // Connections are handed on between sessions that start with the same origin and proxy.
  const std::string origin = httpOriginOf(request.url, proxyUrl);
  if (!connections_) connections_ = shared.idle.take(origin);
  if (!connections_) connections_ = std::make_unique<HttpConnections>();
  connections_->origin = origin;
  auto session = connections_->route(proxy ? proxy->server : std::string());
  if (!session) return std::unexpected(session.error());

  // Every hop goes the same route; the watchdogs run from the start of the first.
  const auto start = Clock::now();
  HttpRequest hop{.method = request.method, .url = request.url, .body = request.body};
  RedirectRule redirects(request.url);
  for (DWORD hops = 0;; ++hops) {
    if (hops > 0) {
      target = targetOf(hop.url);
      if (!target) return std::unexpected(target.error());
    }
    auto outcome = runHop(request, hop, *session, *target, proxy ? &*proxy : nullptr, start, stop,
                          onHeaders, onBody);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->redirectTo.empty()) return std::move(outcome->response);
    if (hops == kMaxRedirects) {
      return std::unexpected(
          Error::of(ErrorKind::other, "request failed",
                    "more than " + std::to_string(kMaxRedirects) + " redirects"));
    }
    // As browsers and curl do: a 303 turns anything but HEAD into a GET, and so do 301 and 302 a
    // POST; 307 and 308 repeat the request as it was.
    const int status = outcome->response.status;
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    if (!redirects.follow(outcome->redirectTo)) {
      return std::unexpected(RedirectRule::refusal(outcome->redirectTo));
    }
    hop.url = std::move(outcome->redirectTo);
  }
}

}  // namespace tavrin::sys
