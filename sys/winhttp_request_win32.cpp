/*
 * Runs a request as asynchronous steps while the calling thread blocks. arm() marks the shared
 * exchange busy, the WinHTTP call starts the work, onStatus clears busy from WinHTTP's side, and
 * wait() wakes to read the outcome. The exchange's mutex guards the flags that both sides use.
 * open() has to succeed before a step begins, since it installs the callback and the context that
 * carry the reports. WinHTTP's error numbers leave through failure(), which turns them into an
 * ErrorKind and a readable detail.
 */
#include "sys/winhttp_request_win32.hpp"

#include "sys/wide_text_win32.hpp"
#include "sys/winhttp_error.hpp"

namespace tavrin::sys::win32 {

namespace {

// The value WinHTTP hands to every callback of a request: one reference to its exchange, dropped
// with the handle's last callback.
using ExchangeRef = std::shared_ptr<HttpExchange>;

// A zero context means open() has not handed over a reference, so there is nothing to update or
// free.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  // Handled before the lock is taken: this may be the last reference, and deleting it then
  // destroys the mutex too.
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  HttpExchange& exchange = **ref;
  std::lock_guard lock(exchange.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange.busy = false;
      break;
    // A finished read gives its byte count in `length`; DATA_AVAILABLE gives it in the DWORD
    // behind `info`.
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
    // Just the reason for a failure whose REQUEST_ERROR is still to come, so busy stays set and
    // nobody is woken.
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

// WinHTTP's own words for an error number, in the system's language.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `buffer`, hence the cast
  // and the LocalFree. WinHTTP's messages are in winhttp.dll, which is why its module is searched
  // as well. IGNORE_INSERTS is needed because no insert values are passed.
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
  return toUtf8(text);
}

// The flags are bits and several may be set at once, giving "invalid certificate, unknown
// certificate authority". With 0 the text is empty and failure() leaves out the parentheses.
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

}  // namespace

// The request is kept by reference, so it must outlive this object.
WinHttpRequest::WinHttpRequest(const HttpRequest& request, bool viaProxy, bool secure,
                               HttpClock::time_point start, std::stop_token stop)
    : request_(request),
      viaProxy_(viaProxy),
      tunnel_(viaProxy && secure),
      start_(start),
      exchange_(std::make_shared<HttpExchange>()),
      stop_(std::move(stop)) {}

Result<void> WinHttpRequest::open(HINTERNET session, const HttpTarget& target,
                                  const std::wstring& method) {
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
  // Installed before the context is set: once WinHTTP holds the reference, a callback must be
  // there to delete it at HANDLE_CLOSING.
  if (WinHttpSetStatusCallback(handle_.get(), &onStatus, kNotifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return std::unexpected(failure(GetLastError()));
  }
  auto* ref = new ExchangeRef(exchange_);
  context_ = reinterpret_cast<DWORD_PTR>(ref);
  if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
    // WinHTTP did not take the pointer, so it is freed here. The error is saved first, as later
    // calls may overwrite it.
    const DWORD error = GetLastError();
    delete ref;
    context_ = 0;
    return std::unexpected(failure(error));
  }
  // If the stop was requested earlier, the callback runs right here, and the next arm() answers
  // canceled.
  wake_.emplace(stop_, StopWaking{exchange_.get()});
  return {};
}

void WinHttpRequest::headersArrived() {
  headersIn_ = true;
  lastProgress_ = HttpClock::now();
}

void WinHttpRequest::StopWaking::operator()() const {
  // The flag changes under the lock, so the stop cannot slip in between the waiter's check and its
  // sleep.
  std::lock_guard lock(exchange->mu);
  exchange->stopRequested = true;
  exchange->changed.notify_all();
}

// busy must be set before the WinHTTP call: the report may arrive before that call returns, and
// setting busy afterwards would erase it and leave wait() sleeping.
Result<void> WinHttpRequest::arm() {
  deadline_ = nextHttpDeadline(request_, start_, headersIn_, lastProgress_);
  if (deadline_.what != nullptr && HttpClock::now() >= deadline_.at) {
    return std::unexpected(Error::of(ErrorKind::timeout, deadline_.what));
  }
  std::lock_guard lock(exchange_->mu);
  if (exchange_->stopRequested) return std::unexpected(canceled());
  exchange_->busy = true;
  exchange_->error = 0;
  exchange_->count = 0;
  return {};
}

// The step failed at once: WinHTTP reports nothing more for it.
Error WinHttpRequest::failedAtOnce(DWORD code) {
  {
    std::lock_guard lock(exchange_->mu);
    exchange_->busy = false;
  }
  return failure(code);
}

// Sleeps until the watchdog or `until`, whichever is earlier; on a tie the watchdog wins. With
// `until` at 50 ms and the watchdog at 80 ms it returns false at 50 ms with the step still in
// flight, so it can be called again. A step that has already ended is reported as done even if a
// stop came meanwhile; the next arm() notices the stop.
Result<bool> WinHttpRequest::wait(HttpClock::time_point until) {
  HttpExchange& exchange = *exchange_;
  DWORD error = 0;
  {
    std::unique_lock lock(exchange.mu);
    while (exchange.busy) {
      if (exchange.stopRequested) return std::unexpected(canceled());
      const bool watchdogFirst = deadline_.what != nullptr && deadline_.at <= until;
      const auto wakeAt = watchdogFirst ? deadline_.at : until;
      if (wakeAt == HttpClock::time_point::max()) {
        exchange.changed.wait(lock);
      } else if (exchange.changed.wait_until(lock, wakeAt) == std::cv_status::timeout &&
                 exchange.busy && !exchange.stopRequested) {
        if (!watchdogFirst) return false;
        return std::unexpected(Error::of(ErrorKind::timeout, deadline_.what));
      }
    }
    error = exchange.error;
  }
  // Called after the lock is released, because failure() takes the same non-recursive mutex.
  if (error != 0) return std::unexpected(failure(error));
  return true;
}

Error WinHttpRequest::canceled() {
  return Error::of(ErrorKind::canceled, httpErrorMessage(ErrorKind::canceled));
}

Error WinHttpRequest::failure(DWORD code) const {
  DWORD secureFlags = 0;
  {
    std::lock_guard lock(exchange_->mu);
    // After a stop the cancellation is the caller's own and needs no detail. Without one the same
    // code still maps to canceled, but keeps WinHTTP's name and text.
    if (code == ERROR_WINHTTP_OPERATION_CANCELLED && exchange_->stopRequested) return canceled();
    secureFlags = exchange_->secureFlags;
  }
  const ErrorKind kind = winHttpErrorKind(
      {.code = code, .viaProxy = viaProxy_, .tunnel = tunnel_, .headersIn = headersIn_});
  // Built up as "ERROR_WINHTTP_SECURE_FAILURE (12175)", then ": " and the system's text, then "
  // (unknown certificate authority)"; the last two parts are left out when empty.
  std::string detail = winHttpErrorName(code);
  if (auto text = systemText(code); !text.empty()) detail += ": " + text;
  if (auto why = secureFailureText(secureFlags); !why.empty()) {
    detail += " (" + why + ")";
  }
  return Error::of(kind, httpErrorMessage(kind), std::move(detail));
}

}  // namespace tavrin::sys::win32
