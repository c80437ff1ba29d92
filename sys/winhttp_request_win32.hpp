#pragma once
// One WinHTTP request handle in asynchronous mode, and the steps it is driven through. WinHTTP
// runs each step (send, headers, every read) on its own threads and reports back through a
// callback; the calling thread waits for that report on a condition variable, so the watchdogs and
// a stop request are checked on our side with a steady clock, and giving up on a request is
// closing its handle.
//
// A request handle may still be at work after we stop waiting for it (a read in flight when a
// watchdog fires), and WinHTTP writes into our buffer until it has noticed the handle is closed.
// Everything it may touch lives in one shared block that the handle holds a reference to until
// WinHTTP's last callback for it (HANDLE_CLOSING). Included only by sys/*_win32.cpp.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "sys/error.hpp"
#include "sys/http_client.hpp"
#include "sys/http_transport.hpp"

namespace tavrin::sys::win32 {

using HttpClock = std::chrono::steady_clock;

// The body is read and handed on in pieces of up to 64 KiB: callers take a lock or update a status
// for every piece.
constexpr DWORD kHttpReadSize = 64 * 1024;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// What WinHTTP's callback shares with the waiting thread. One operation is in flight at a time.
struct HttpExchange {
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
  std::vector<std::byte> buffer = std::vector<std::byte>(kHttpReadSize);
};

// Where a request goes, in the parts WinHTTP wants apart.
struct HttpTarget {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring pathAndQuery;
};

class WinHttpRequest {
 public:
  // `request` gives the watchdogs, which run from `start` (the start of the first hop).
  WinHttpRequest(const HttpRequest& request, bool viaProxy, bool secure,
                 HttpClock::time_point start, std::stop_token stop);
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  // Opens the connection and request handles on `session` and routes WinHTTP's reports for them
  // here; a stop request wakes a wait from then on.
  [[nodiscard]] Result<void> open(HINTERNET session, const HttpTarget& target,
                                  const std::wstring& method);

  [[nodiscard]] HINTERNET handle() const { return handle_.get(); }
  // What WinHTTP hands to the callback; WinHttpSendRequest must be given it again.
  [[nodiscard]] DWORD_PTR context() const { return context_; }
  [[nodiscard]] HttpExchange& exchange() const { return *exchange_; }
  [[nodiscard]] bool viaProxy() const { return viaProxy_; }
  // https through a proxy: the proxy is the peer until the tunnel is up.
  [[nodiscard]] bool tunnel() const { return tunnel_; }

  // The final response's headers are in: from here the read watchdog runs from the latest
  // progress instead of the headers watchdog from the start.
  void headersArrived();
  // Body bytes arrived: the read watchdog starts again.
  void progressed() { lastProgress_ = HttpClock::now(); }

  // Starts one asynchronous step; `start` makes the WinHTTP call and returns its BOOL. A watchdog
  // is checked here too: a step often completes before it is waited for (the data was in
  // already), and a slow but steady body must still end at the total limit.
  template <class Start>
  Result<void> begin(Start&& start) {
    if (auto armed = arm(); !armed) return armed;
    if (!start()) return std::unexpected(failedAtOnce(GetLastError()));
    return {};
  }

  // Waits for the step begun last until it is done (true), `until` comes first (false), a
  // watchdog fires or the caller stops. On the last two the request is given up: its handle
  // closes with this object.
  [[nodiscard]] Result<bool> wait(HttpClock::time_point until = HttpClock::time_point::max());

  // Begins a step and waits for it to end.
  template <class Start>
  Result<void> step(Start&& start) {
    if (auto begun = begin(std::forward<Start>(start)); !begun) return begun;
    if (auto done = wait(); !done) return std::unexpected(done.error());
    return {};
  }

  // The error of a failed call or step, with WinHTTP's words for it. Call without the exchange's
  // lock.
  [[nodiscard]] Error failure(DWORD code) const;
  [[nodiscard]] static Error canceled();

 private:
  // Wakes the waiting thread when the caller stops.
  struct StopWaking {
    HttpExchange* exchange;
    void operator()() const;
  };

  Result<void> arm();
  Error failedAtOnce(DWORD code);

  const HttpRequest& request_;
  const bool viaProxy_;
  const bool tunnel_;
  const HttpClock::time_point start_;
  bool headersIn_ = false;
  HttpClock::time_point lastProgress_{};
  HttpDeadline deadline_;  // of the step begun last
  std::shared_ptr<HttpExchange> exchange_;
  std::stop_token stop_;
  DWORD_PTR context_ = 0;
  // Declared after the exchange so the request handle closes first; its callbacks hold their own
  // reference, so the order is for clarity only.
  InternetHandle connect_;
  InternetHandle handle_;
  std::optional<std::stop_callback<StopWaking>> wake_;  // gone before everything it touches
};

}  // namespace tavrin::sys::win32
