// HTTP client over WinHTTP in asynchronous mode. WinHTTP runs each step of an exchange (send,
// headers, every read) on its own threads and reports back through a callback; the calling thread
// waits for that report on a condition variable, so the watchdogs and a stop request are checked on
// our side with a steady clock, and giving up on a request is closing its handle.
//
// Redirects are followed here too, hop by hop, so that the connections of every hop stay open.
//
// WinHTTP keeps the connections a finished request leaves open inside the session handle
// (WinHttpOpen) that made it, so one of our sessions holds WinHTTP session handles across its
// requests, one per proxy route, and the client lends idle ones to later sessions. The proxy is
// fixed when a WinHTTP session opens; asking for a route that is not open yet opens another.
//
// A request handle may still be at work after we stop waiting for it (a read in flight when a
// watchdog fires), and WinHTTP writes into our buffer until it has noticed the handle is closed.
// Everything it may touch lives in one shared block that the handle holds a reference to until
// WinHTTP's last callback for it (HANDLE_CLOSING).

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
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

namespace tavrin::sys {

namespace {

using Clock = std::chrono::steady_clock;

// The body is read and handed on in pieces of up to 64 KiB: callers take a lock or update a status
// for every piece.
constexpr DWORD kReadSize = 64 * 1024;
constexpr DWORD kMaxRedirects = 10;
// How long body bytes that keep coming are gathered into one piece before the sink gets them.
constexpr std::chrono::milliseconds kGatherFor{20};
// WinHTTP's own time limits only bound a request that has no watchdog of its own (30 s for a read
// by default would cut a slow but moving download short): five minutes, like curl's connect limit.
constexpr int kLibraryLimitMs = 300'000;

// WinHTTP's own words for an error number, in the system's language.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return win32::toUtf8(text);
}

// ---- handles ----------------------------------------------------------------------------------

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// ---- one exchange -----------------------------------------------------------------------------

// What WinHTTP's callback shares with the waiting thread. One operation is in flight at a time.
struct Exchange {
  std::mutex mu;
  std::condition_variable changed;
  bool busy = false;      // an operation is in flight
  DWORD error = 0;        // of the latest operation, 0 on success
  DWORD count = 0;        // bytes read, or found waiting, by the latest step
  DWORD secureFlags = 0;  // why the TLS handshake failed, when it did
  bool stopRequested = false;
  // The body sent and the buffer read into stay here, not on the caller's stack: WinHTTP may use
  // them until it has noticed that we gave up on the request.
  std::string body;
  std::vector<std::byte> buffer = std::vector<std::byte>(kReadSize);
};

// The value WinHTTP hands to every callback of a request: one reference to its exchange, dropped
// with the handle's last callback.
using ExchangeRef = std::shared_ptr<Exchange>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  Exchange& exchange = **ref;
  std::lock_guard lock(exchange.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange.busy = false;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange.count = length;
      exchange.busy = false;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange.count = *static_cast<const DWORD*>(info);
      exchange.busy = false;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      exchange.busy = false;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        exchange.secureFlags = *static_cast<const DWORD*>(info);
      }
      return;
    default:
      return;
  }
  exchange.changed.notify_all();
}

std::string secureFailureText(DWORD flags) {
  std::string text;
  auto add = [&](DWORD flag, const char* what) {
    if ((flags & flag) == 0) return;
    if (!text.empty()) text += ", ";
    text += what;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "unknown certificate authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match the certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS channel error");
  return text;
}

// The parts of the URL WinHTTP wants apart.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring pathAndQuery;
};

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

// One request, from opening its handle to the end of its body.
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

// One hop of a request, from opening its handle to the end of its body.
class Call {
 public:
  // `hop` holds the URL, method and body of this hop; everything else comes from `request`. The
  // watchdogs run from `start`, the start of the first hop.
  Call(const HttpRequest& request, const HttpRequest& hop, bool viaProxy, bool secure,
       Clock::time_point start, std::stop_token stop)
      : request_(request),
        hop_(hop),
        viaProxy_(viaProxy),
        tunnel_(viaProxy && secure),
        start_(start),
        exchange_(std::make_shared<Exchange>()),
        stop_(std::move(stop)) {}

  Result<Hop> run(HINTERNET session, const Target& target, const ProxyAddress* proxy,
                  const HeadersSink& onHeaders, const BodySink& onBody) {
    if (auto opened = open(session, target, proxy); !opened) return std::unexpected(opened.error());
    std::stop_callback wake(stop_, [exchange = exchange_.get()] {
      std::lock_guard lock(exchange->mu);
      exchange->stopRequested = true;
      exchange->changed.notify_all();
    });

    exchange_->body = hop_.body;
    const DWORD bodySize = static_cast<DWORD>(exchange_->body.size());
    void* bodyData = bodySize > 0 ? exchange_->body.data() : WINHTTP_NO_REQUEST_DATA;
    if (auto sent = step([&] {
          return WinHttpSendRequest(handle_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyData,
                                    bodySize, bodySize, context_);
        });
        !sent) {
      return std::unexpected(sent.error());
    }
    if (auto received = step([&] { return WinHttpReceiveResponse(handle_.get(), nullptr); });
        !received) {
      return std::unexpected(received.error());
    }
    Hop hop{readResponse(), {}};
    HttpResponse& response = hop.response;
    if (tunnel_ && response.status >= 300 && !answeredThroughTunnel()) {
      // The proxy refused the tunnel and WinHTTP hands on its answer as if it were the server's.
      return std::unexpected(
          Error::of(ErrorKind::proxy, httpErrorMessage(ErrorKind::proxy),
                    "proxy refused the tunnel: HTTP " + std::to_string(response.status)));
    }
    int64_t received = 0;
    auto expected = expectedBodyLength(hop_.method, response.status, response.headers);

    // Redirects are followed here rather than by WinHTTP, whose own following closes the
    // connection of a hop to another server (Wine's does); read to its end here, a redirect
    // leaves its connection for the next request, as curl does.
    auto location = response.header("Location");
    if (request_.followRedirects && isFollowedRedirect(response.status) && location &&
        !location->empty()) {
      int64_t drained = 0;
      auto drain = [&](std::span<const std::byte> piece) {
        drained += static_cast<int64_t>(piece.size());
        return drained < kLongestRedirectBody;
      };
      if (auto read = readBody(drain, received); !read) {
        return std::unexpected(read.error());
      }
      hop.redirectTo = resolveLocation(hop_.url, *location);
      return hop;
    }

    headersIn_ = true;
    lastProgress_ = Clock::now();
    if (onHeaders && !onHeaders(response)) return hop;

    auto wholeBody = readBody(onBody, received);
    if (!wholeBody) return std::unexpected(wholeBody.error());
    if (!*wholeBody) return hop;  // the sink had enough
    // WinHTTP ends a body that the server closed in order before its declared length like any
    // other; only the count tells.
    if (expected && received < *expected) {
      return std::unexpected(Error::of(ErrorKind::truncated, httpErrorMessage(ErrorKind::truncated),
                                       "body ended after " + std::to_string(received) + " of " +
                                           std::to_string(*expected) + " bytes"));
    }
    return hop;
  }

 private:
  Result<void> open(HINTERNET session, const Target& target, const ProxyAddress* proxy) {
    const std::wstring method = win32::toUtf16(hop_.method);
    if (method.empty()) {
      return std::unexpected(Error::of(ErrorKind::other, "request failed", "bad request method"));
    }
    connect_.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!connect_) return std::unexpected(failure(GetLastError()));
    handle_.reset(WinHttpOpenRequest(connect_.get(), method.c_str(), target.pathAndQuery.c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle_) return std::unexpected(failure(GetLastError()));

    // From here WinHTTP owns one reference to the exchange, given back in its last callback.
    constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (WinHttpSetStatusCallback(handle_.get(), &onStatus, kNotifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return std::unexpected(failure(GetLastError()));
    }
    auto* ref = new ExchangeRef(exchange_);
    context_ = reinterpret_cast<DWORD_PTR>(ref);
    if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_,
                          sizeof context_)) {
      const DWORD error = GetLastError();
      delete ref;
      context_ = 0;
      return std::unexpected(failure(error));
    }

    if (auto options = configure(proxy); !options) return options;
    for (const auto& [name, value] : request_.headers) {
      auto line = headerLine(name, value);
      if (!line) return std::unexpected(line.error());
      // An empty value with REPLACE would remove the header instead of sending it empty.
      const DWORD mode =
          WINHTTP_ADDREQ_FLAG_ADD | (value.empty() ? 0 : WINHTTP_ADDREQ_FLAG_REPLACE);
      if (!WinHttpAddRequestHeaders(handle_.get(), line->c_str(), static_cast<DWORD>(line->size()),
                                    mode)) {
        return std::unexpected(failure(GetLastError()));
      }
    }
    return {};
  }

  Result<void> configure(const ProxyAddress* proxy) {
    HINTERNET handle = handle_.get();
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

  // Starts one asynchronous step. A watchdog is checked here too: a step often completes before
  // it is waited for (the data was in already), and a slow but steady body must still end at the
  // total limit.
  template <class Start>
  Result<void> begin(Start&& start) {
    Exchange& exchange = *exchange_;
    deadline_ = nextHttpDeadline(request_, start_, headersIn_, lastProgress_);
    if (deadline_.what != nullptr && Clock::now() >= deadline_.at) {
      return std::unexpected(Error::of(ErrorKind::timeout, deadline_.what));
    }
    {
      std::lock_guard lock(exchange.mu);
      if (exchange.stopRequested) return std::unexpected(canceled());
      exchange.busy = true;
      exchange.error = 0;
      exchange.count = 0;
    }
    if (!start()) {
      // Failed at once: WinHTTP reports nothing more for this step.
      const DWORD error = GetLastError();
      {
        std::lock_guard lock(exchange.mu);
        exchange.busy = false;
      }
      return std::unexpected(failure(error));
    }
    return {};
  }

  // Waits for the step begun last until it is done (true), `until` comes first (false), a watchdog
  // fires or the caller stops. On the last two the request is given up: its handle closes when the
  // call ends.
  Result<bool> wait(Clock::time_point until = Clock::time_point::max()) {
    Exchange& exchange = *exchange_;
    DWORD error = 0;
    {
      std::unique_lock lock(exchange.mu);
      while (exchange.busy) {
        if (exchange.stopRequested) return std::unexpected(canceled());
        const bool watchdogFirst = deadline_.what != nullptr && deadline_.at <= until;
        const auto wakeAt = watchdogFirst ? deadline_.at : until;
        if (wakeAt == Clock::time_point::max()) {
          exchange.changed.wait(lock);
        } else if (exchange.changed.wait_until(lock, wakeAt) == std::cv_status::timeout &&
                   exchange.busy && !exchange.stopRequested) {
          if (!watchdogFirst) return false;
          return std::unexpected(Error::of(ErrorKind::timeout, deadline_.what));
        }
      }
      error = exchange.error;
    }
    if (error != 0) return std::unexpected(failure(error));
    return true;
  }

  template <class Start>
  Result<void> step(Start&& start) {
    if (auto begun = begin(std::forward<Start>(start)); !begun) return begun;
    if (auto done = wait(); !done) return std::unexpected(done.error());
    return {};
  }

  // Reads the body into the sink. WinHTTP is asked how much has arrived before every read and the
  // read takes no more than that: a read for more than has arrived waits for the rest (Wine's even
  // does so on the calling thread, out of reach of the watchdogs). What arrives in quick succession
  // is handed on in one piece of up to 64 KiB; when the next bytes are slow to come, what is there
  // goes to the sink first.
  Result<bool> readBody(const BodySink& onBody, int64_t& received) {
    std::size_t filled = 0;
    auto deliver = [&] {
      const std::size_t size = std::exchange(filled, 0);
      return size == 0 || !onBody ||
             onBody(std::span<const std::byte>(exchange_->buffer.data(), size));
    };
    for (;;) {
      if (auto begun = begin([&] { return WinHttpQueryDataAvailable(handle_.get(), nullptr); });
          !begun) {
        return std::unexpected(begun.error());
      }
      auto done = wait(Clock::now() + kGatherFor);
      if (done && !*done) {
        if (!deliver()) return false;
        done = wait();
      }
      if (!done) return std::unexpected(done.error());
      // Nothing more is read once more all the same: only a read that finds the end lets WinHTTP
      // keep the connection for the next request, and only a read tells a reset connection (an
      // error) from one closed in order (nothing), which asking how much is there does not.
      const DWORD available = exchange_->count;
      const DWORD wanted = std::max<DWORD>(
          1, static_cast<DWORD>(std::min<std::size_t>(available, kReadSize - filled)));
      if (auto read = step([&] {
            return WinHttpReadData(handle_.get(), exchange_->buffer.data() + filled, wanted,
                                   nullptr);
          });
          !read) {
        return std::unexpected(read.error());
      }
      const DWORD count = exchange_->count;
      if (count == 0) break;
      lastProgress_ = Clock::now();
      received += count;
      filled += count;
      if (filled == kReadSize && !deliver()) return false;
    }
    return deliver();
  }

  // Whether the answer came over TLS, that is from the server at the far end of the tunnel rather
  // than from the proxy. When WinHTTP cannot tell, the answer is taken as the server's.
  bool answeredThroughTunnel() const {
    DWORD flags = 0;
    DWORD size = sizeof flags;
    if (!WinHttpQueryOption(handle_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size))
      return true;
    return (flags & SECURITY_FLAG_SECURE) != 0;
  }

  HttpResponse readResponse() {
    HttpResponse response;
    if (auto raw = queryText(handle_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
      auto block = parseHeaderBlock(win32::toUtf8(*raw));
      response.status = block.status;
      response.headers = std::move(block.headers);
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      response.status = static_cast<int>(status);
    }
    response.contentLength = declaredContentLength(response.headers);
    response.effectiveUrl = hop_.url;
    return response;
  }

  Error canceled() const {
    return Error::of(ErrorKind::canceled, httpErrorMessage(ErrorKind::canceled));
  }

  // Call without the exchange's lock.
  Error failure(DWORD code) const {
    DWORD secureFlags = 0;
    {
      std::lock_guard lock(exchange_->mu);
      if (code == ERROR_WINHTTP_OPERATION_CANCELLED && exchange_->stopRequested) return canceled();
      secureFlags = exchange_->secureFlags;
    }
    const ErrorKind kind = winHttpErrorKind(
        {.code = code, .viaProxy = viaProxy_, .tunnel = tunnel_, .headersIn = headersIn_});
    std::string detail = winHttpErrorName(code);
    if (auto text = systemText(code); !text.empty()) detail += ": " + text;
    if (auto why = secureFailureText(secureFlags); !why.empty()) {
      detail += " (" + why + ")";
    }
    return Error::of(kind, httpErrorMessage(kind), std::move(detail));
  }

  const HttpRequest& request_;
  const HttpRequest& hop_;
  const bool viaProxy_;
  const bool tunnel_;
  const Clock::time_point start_;
  bool headersIn_ = false;
  Clock::time_point lastProgress_{};
  HttpDeadline deadline_;  // of the step begun last
  std::shared_ptr<Exchange> exchange_;
  std::stop_token stop_;
  DWORD_PTR context_ = 0;
  // Declared after the exchange so the request handle closes first; its callbacks hold their own
  // reference, so the order is for clarity only.
  InternetHandle connect_;
  InternetHandle handle_;
};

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

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop,
                                      const HeadersSink& onHeaders, const BodySink& onBody) {
  HttpSession session(*this);
  return session.send(request, std::move(stop), onHeaders, onBody);
}

void HttpClient::closeIdle() { shared_->idle.closeAll(); }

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
    Call call(request, hop, proxy.has_value(), target->secure, start, stop);
    auto outcome = call.run(*session, *target, proxy ? &*proxy : nullptr, onHeaders, onBody);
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
