// HTTP client over libcurl. Each request is driven from a short poll loop on its session's multi
// handle, so the watchdogs and a stop request are checked on our side with a steady clock instead
// of curl's own time-outs (which cannot tell "slow but moving" from "stalled" per phase, nor be
// cancelled).
//
// A multi handle is also where curl keeps the connections a finished transfer leaves open, so a
// session is one multi handle that lives across its requests, and the client lends idle ones to
// later sessions. A multi handle is never used by two threads at once. DNS answers and TLS
// sessions live in a share handle that every request of the client uses, guarded by locks.

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sys/curl_library_posix.hpp"
#include "sys/http_client.hpp"
#include "sys/http_header_block.hpp"
#include "sys/http_session_pool.hpp"
#include "sys/http_transport.hpp"

namespace tavrin::sys {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound on one wait in curl_multi_poll. curl_multi_wakeup normally ends a wait at once; the
// slice only bounds how late a watchdog can fire.
constexpr milliseconds kPollSlice{50};
constexpr long kMaxRedirects = 10;
// The body is received and handed on in pieces of up to 64 KiB: curl's 16 KiB default would cost
// four times the callbacks, and callers take a lock or update a status for every piece. curl hands
// its write callback at most 16 KiB at a time whatever it read, so the pieces are put together
// again before they reach the caller.
constexpr long kReceiveBuffer = 64 * 1024;
// A session rarely talks to more than a server and its redirect target; the room is for proxies.
constexpr long kConnectionsPerSession = 8;

// libcurl is looked up when the first request starts instead of being linked: it brings some
// thirty libraries with it (two TLS stacks, Kerberos, LDAP, SSH, ...), and loading them costs the
// program about 4 MiB of memory for as long as it runs, while it needs them only to install
// EasyTier. The table holds the functions this client calls, with the header's own types.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

CurlApi curlApi;  // filled once by initCurlOnce; only used after it succeeded

// Loads the library, fills the table and starts curl; the error when any step fails.
std::optional<Error> loadCurl() {
  auto library = openCurlLibrary(kCurlLibraryNames);
  if (!library) return library.error();
  std::optional<Error> missing;
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library->handle, name));
    if (slot == nullptr && !missing) missing = curlTooOldError(library->name, name);
  };
  find(curlApi.global_init, "curl_global_init");
  find(curlApi.easy_init, "curl_easy_init");
  find(curlApi.easy_setopt, "curl_easy_setopt");
  find(curlApi.easy_getinfo, "curl_easy_getinfo");
  find(curlApi.easy_cleanup, "curl_easy_cleanup");
  find(curlApi.easy_strerror, "curl_easy_strerror");
  find(curlApi.multi_init, "curl_multi_init");
  find(curlApi.multi_setopt, "curl_multi_setopt");
  find(curlApi.multi_add_handle, "curl_multi_add_handle");
  find(curlApi.multi_remove_handle, "curl_multi_remove_handle");
  find(curlApi.multi_perform, "curl_multi_perform");
  find(curlApi.multi_poll, "curl_multi_poll");
  find(curlApi.multi_wakeup, "curl_multi_wakeup");
  find(curlApi.multi_info_read, "curl_multi_info_read");
  find(curlApi.multi_strerror, "curl_multi_strerror");
  find(curlApi.multi_cleanup, "curl_multi_cleanup");
  find(curlApi.share_init, "curl_share_init");
  find(curlApi.share_setopt, "curl_share_setopt");
  find(curlApi.share_cleanup, "curl_share_cleanup");
  find(curlApi.slist_append, "curl_slist_append");
  find(curlApi.slist_free_all, "curl_slist_free_all");
  if (missing) return missing;
  if (CURLcode status = curlApi.global_init(CURL_GLOBAL_DEFAULT); status != CURLE_OK) {
    return curlStartError(curlApi.easy_strerror(status));
  }
  return std::nullopt;
}

Result<void> initCurlOnce() {
  static std::once_flag once;
  static std::optional<Error> failure;
  std::call_once(once, [] { failure = loadCurl(); });
  if (failure) return std::unexpected(*failure);
  return {};
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curlApi.easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curlApi.multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curlApi.slist_free_all(list); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curlApi.share_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// curl requires an easy handle to leave its multi handle before either is cleaned up.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    status_ = curlApi.multi_add_handle(multi_, easy_);
  }
  ~MultiAttachment() {
    if (status_ == CURLM_OK) curlApi.multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  [[nodiscard]] CURLMcode status() const { return status_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode status_;
};

// State of one exchange, shared with curl's callbacks on the calling thread.
struct Transfer {
  Transfer(const HttpRequest& req, const HeadersSink& headersSink, const BodySink& bodySink)
      : request(req), onHeaders(headersSink), onBody(bodySink), redirects(req.url) {
    pending.reserve(kReceiveBuffer);
  }

  const HttpRequest& request;
  const HeadersSink& onHeaders;
  const BodySink& onBody;
  CURL* easy = nullptr;
  std::array<char, CURL_ERROR_SIZE> errorText{};
  HttpResponse response;
  bool finalHeadersIn = false;  // the blank line closing the final response's headers was seen
  bool headersDelivered = false;
  bool endedByCaller = false;  // a sink returned false
  std::exception_ptr sinkFailure;
  std::vector<std::byte> pending;    // body bytes not yet handed to the sink
  Clock::time_point lastProgress{};  // final headers in, or the latest body bytes
  RedirectRule redirects;
  std::optional<std::string> refusedRedirect;  // where a redirect was not followed to

  // Checks the redirect that the header block just ended announces, before curl follows it. The
  // hop's own URL is curl's effective URL at this point.
  bool mayFollowRedirect() {
    auto location = response.header("Location");
    const char* url = nullptr;
    if (!location || curlApi.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        url == nullptr) {
      return true;  // nothing for curl to follow, or curl knows no better than we do
    }
    std::string target = resolveLocation(url, *location);
    if (redirects.follow(target)) return true;
    refusedRedirect = std::move(target);
    return false;
  }

  // A 1xx is followed by another status line; a redirect curl is going to follow is not the answer.
  [[nodiscard]] bool isFinalStatus() const {
    const int status = response.status;
    if (status < 200) return false;
    if (!request.followRedirects || status < 300 || status >= 400) return true;
    auto location = response.header("Location");
    return !location || location->empty();
  }

  void readTransferInfo() {
    long status = 0;
    if (curlApi.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
      response.status = static_cast<int>(status);
    }
    curl_off_t length = -1;
    curlApi.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = length >= 0 ? std::optional<int64_t>(length) : std::nullopt;
    const char* url = nullptr;
    if (curlApi.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      response.effectiveUrl = url;
    }
  }

  // Runs a caller's sink. An exception must not unwind through curl's C frames, so it is kept and
  // rethrown once curl is done with the handle.
  template <class Call>
  bool callSink(Call&& call) {
    try {
      if (call()) return true;
      endedByCaller = true;
    } catch (...) {
      sinkFailure = std::current_exception();
    }
    return false;
  }

  // The content length is only known to curl once it has processed the whole header block, which is
  // after the header callback saw the blank line; so delivery waits for the first body bytes or for
  // the poll loop, whichever comes first.
  bool deliverHeaders() {
    if (headersDelivered) return true;
    headersDelivered = true;
    finalHeadersIn = true;
    readTransferInfo();
    if (!onHeaders) return true;
    return callSink([&] { return onHeaders(response); });
  }

  // Hands the body bytes received so far to the sink.
  bool deliverBody() {
    if (pending.empty()) return true;
    const bool more = !onBody || callSink([&] { return onBody(std::span(pending)); });
    pending.clear();
    return more;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Anything after the final header block is a trailer of a chunked body, not a response header.
  if (transfer.finalHeadersIn) return length;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.empty()) {
    if (transfer.isFinalStatus()) {
      transfer.finalHeadersIn = true;
      transfer.lastProgress = Clock::now();
    } else if (transfer.response.status >= 300 && !transfer.mayFollowRedirect()) {
      return 0;  // ends the transfer before curl follows the redirect
    }
    return length;
  }
  // Each hop (1xx, redirect) starts afresh with its status line: only the final response's
  // headers are reported.
  addHeaderLine(line, transfer.response.status, transfer.response.headers);
  return length;
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.lastProgress = Clock::now();
  if (!transfer.deliverHeaders()) return CURL_WRITEFUNC_ERROR;
  if (!transfer.onBody) return length;
  if (transfer.pending.size() + length > static_cast<size_t>(kReceiveBuffer) &&
      !transfer.deliverBody()) {
    return CURL_WRITEFUNC_ERROR;
  }
  auto bytes = std::as_bytes(std::span(data, length));
  transfer.pending.insert(transfer.pending.end(), bytes.begin(), bytes.end());
  return length;
}

// Sets options in a row and remembers the first failure, so setup reads as a plain list.
struct OptionSetter {
  CURL* easy;
  CURLcode first = CURLE_OK;
  template <class Value>
  void operator()(CURLoption option, Value value) {
    keep(curlApi.easy_setopt(easy, option, value));
  }
  void keep(CURLcode status) {
    if (first == CURLE_OK) first = status;
  }
};

Result<HeaderList> buildHeaderList(const HttpHeaders& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way to send a header whose value is empty ("Name:" would remove it).
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line.append(": ").append(value);
    }
    curl_slist* grown = curlApi.slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
      return std::unexpected(Error::of(ErrorKind::other, "out of memory for request headers"));
    }
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

CURLcode configure(Transfer& transfer, const std::string& proxy, curl_slist* headers,
                   CURLSH* share) {
  const HttpRequest& request = transfer.request;
  OptionSetter set{transfer.easy};
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (share != nullptr) set(CURLOPT_SHARE, share);
  set(CURLOPT_ERRORBUFFER, transfer.errorText.data());
  set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &onBodyBytes);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set.keep(allowOnlyHttp([&](CURLoption option, auto value) {
    return curlApi.easy_setopt(transfer.easy, option, value);
  }));
  set(CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // The proxy rule is the only authority: an empty proxy keeps curl from reading http_proxy and
  // friends, an empty no-proxy list keeps it from reading no_proxy.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (headers != nullptr) set(CURLOPT_HTTPHEADER, headers);

  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET" || !request.body.empty()) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  return set.first;
}

ErrorKind kindOf(CURLcode status, long connectStatus, bool viaProxy) {
  // A proxy that refused the tunnel: curl reports it as a failed connect.
  if (connectStatus >= 300) return ErrorKind::proxy;
  switch (status) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorKind::dns;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return ErrorKind::proxy;
    case CURLE_COULDNT_CONNECT:
      // Through a proxy the only connection we make is to the proxy itself.
      return viaProxy ? ErrorKind::proxy : ErrorKind::refused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
      return ErrorKind::reset;
    case CURLE_PARTIAL_FILE:
      // The server closed the connection in order, only too soon.
      return ErrorKind::truncated;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::certificate;
    default:
      return ErrorKind::other;
  }
}

Error transportError(const Transfer& transfer, CURLcode status, bool viaProxy) {
  long connectStatus = 0;
  curlApi.easy_getinfo(transfer.easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  ErrorKind kind = kindOf(status, connectStatus, viaProxy);
  std::string detail = transfer.errorText[0] != '\0' ? std::string(transfer.errorText.data())
                                                     : std::string(curlApi.easy_strerror(status));
  return Error::of(kind, httpErrorMessage(kind), std::move(detail));
}

// The outcome once curl says the transfer is over.
Result<HttpResponse> finish(Transfer& transfer, CURLcode status, bool viaProxy) {
  if (transfer.refusedRedirect) {
    return std::unexpected(RedirectRule::refusal(*transfer.refusedRedirect));
  }
  if (status == CURLE_OK) {
    // An empty body never reaches the body callback, yet the caller still gets the headers.
    transfer.deliverHeaders();
    transfer.readTransferInfo();
    return std::move(transfer.response);
  }
  if (status == CURLE_WRITE_ERROR && (transfer.endedByCaller || transfer.sinkFailure)) {
    transfer.readTransferInfo();
    return std::move(transfer.response);
  }
  return std::unexpected(transportError(transfer, status, viaProxy));
}

std::optional<CURLcode> completion(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* message = curlApi.multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return std::nullopt;
}

Error multiError(CURLMcode status) {
  return Error::of(ErrorKind::other, "request failed", curlApi.multi_strerror(status));
}

Result<HttpResponse> drive(CURLM* multi, Transfer& transfer, bool viaProxy, std::stop_token stop) {
  const auto start = Clock::now();
  const Error canceled = Error::of(ErrorKind::canceled, "request canceled");
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(canceled);
    int running = 0;
    if (CURLMcode status = curlApi.multi_perform(multi, &running); status != CURLM_OK) {
      return std::unexpected(multiError(status));
    }
    auto done = completion(multi);
    // What one round of reading brought goes to the caller before anything else happens.
    if (!transfer.deliverBody()) {
      transfer.readTransferInfo();
      return std::move(transfer.response);
    }
    if (done) return finish(transfer, *done, viaProxy);
    if (transfer.finalHeadersIn && !transfer.deliverHeaders()) {
      transfer.readTransferInfo();
      return std::move(transfer.response);
    }

    auto deadline =
        nextHttpDeadline(transfer.request, start, transfer.finalHeadersIn, transfer.lastProgress);
    auto now = Clock::now();
    if (now >= deadline.at) {
      return std::unexpected(Error::of(ErrorKind::timeout, deadline.what));
    }
    auto wait = std::min<Clock::duration>(kPollSlice, deadline.at - now);
    auto waitMs = std::max<long>(1, std::chrono::ceil<milliseconds>(wait).count());
    if (CURLMcode status = curlApi.multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
        status != CURLM_OK) {
      return std::unexpected(multiError(status));
    }
  }
}

Result<HttpResponse> perform(Transfer& transfer, const std::string& proxy, std::stop_token stop,
                             CURLM* multi, CURLSH* share) {
  EasyHandle easy(curlApi.easy_init());
  if (!easy) {
    return std::unexpected(Error::of(ErrorKind::other, "HTTP library could not create a request"));
  }
  transfer.easy = easy.get();
  auto headers = buildHeaderList(transfer.request.headers);
  if (!headers) return std::unexpected(headers.error());
  if (CURLcode status = configure(transfer, proxy, headers->get(), share); status != CURLE_OK) {
    return std::unexpected(
        Error::of(ErrorKind::other, "request could not be set up", curlApi.easy_strerror(status)));
  }
  // Leaving the multi handle in order puts a connection that is still good into its cache.
  MultiAttachment attachment(multi, easy.get());
  if (attachment.status() != CURLM_OK) return std::unexpected(multiError(attachment.status()));
  // Declared last so it is gone before the handles it wakes.
  std::stop_callback wake(stop, [multi] { curlApi.multi_wakeup(multi); });
  return drive(multi, transfer, !proxy.empty(), stop);
}

}  // namespace

struct HttpConnections {
  MultiHandle multi;
  std::string origin;  // of the latest request
};

struct HttpClient::Shared {
  explicit Shared(ProxyRule rule) : proxyRule(std::move(rule)) {}

  // Made on the first request, not with the client: the installer's client is built at every
  // start but used only while it installs, and loading and starting curl (OpenSSL with it) is
  // what costs memory.
  CURLSH* shareHandle() {
    std::call_once(shareOnce, [this] {
      if (!initCurlOnce()) return;  // send() reports it
      share.reset(curlApi.share_init());
      if (!share) return;
      // Without the share the client still works, only with a handshake more now and then.
      bool ready =
          curlApi.share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &lockData) == CURLSHE_OK &&
          curlApi.share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &unlockData) == CURLSHE_OK &&
          curlApi.share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
          curlApi.share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
          curlApi.share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) ==
              CURLSHE_OK;
      if (!ready) share.reset();
    });
    return share.get();
  }

  // Idle connections to the origin when there are any, else a new empty set.
  std::unique_ptr<HttpConnections> take(const std::string& origin) {
    if (auto found = idle.take(origin)) return found;
    auto fresh = std::make_unique<HttpConnections>();
    fresh->multi.reset(curlApi.multi_init());
    if (!fresh->multi) return nullptr;
    curlApi.multi_setopt(fresh->multi.get(), CURLMOPT_MAXCONNECTS, kConnectionsPerSession);
    return fresh;
  }

  static void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlockData(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }

  const ProxyRule proxyRule;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::once_flag shareOnce;
  ShareHandle share;  // declared before the connections that used it, so it is cleaned up last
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
  if (auto started = initCurlOnce(); !started) return std::unexpected(started.error());
  HttpClient::Shared& shared = *client_->shared_;
  const std::string proxy = shared.proxyRule ? shared.proxyRule(request.url) : std::string();
  // Connections are handed on between sessions that start with the same origin and proxy.
  const std::string origin = httpOriginOf(request.url, proxy);
  if (!connections_) connections_ = shared.take(origin);
  if (!connections_) {
    return std::unexpected(Error::of(ErrorKind::other, "HTTP library could not create a request"));
  }
  connections_->origin = origin;
  Transfer transfer(request, onHeaders, onBody);
  auto result =
      perform(transfer, proxy, std::move(stop), connections_->multi.get(), shared.shareHandle());
  // The handles are released by now; a sink's own exception goes back to its owner.
  if (transfer.sinkFailure) std::rethrow_exception(transfer.sinkFailure);
  return result;
}

}  // namespace tavrin::sys
