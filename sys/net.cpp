// Name resolution with a deadline the system's resolver does not have, and the order of connection
// attempts; the system calls themselves are in net_posix.cpp and net_win32.cpp.
#include "sys/net.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "sys/net_common.hpp"

namespace tavrin::sys {

namespace net {

Error timeoutError(std::string detail) {
  return Error::of(ErrorKind::timeout, "timeout", std::move(detail));
}

Error canceledError() { return Error::of(ErrorKind::canceled, "canceled"); }

long long millisecondsLeft(Clock::time_point until) {
  return std::max<long long>(
      0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
}

}  // namespace net

namespace {

using net::canceledError;
using net::Clock;
using net::timeoutError;

// One lookup on its own thread. Everything the thread touches is in this record, shared with the
// caller, so the caller may give up and return while the thread still runs.
struct Lookup {
  explicit Lookup(std::string_view name) : host(name) {}
  const std::string host;
  std::mutex mutex;
  std::condition_variable_any finishedChanged;
  std::optional<Result<std::vector<std::string>>> answer;  // set once the resolver is done
};

void runLookup(const std::shared_ptr<Lookup>& lookup) {
  auto answer = net::systemLookup(lookup->host);
  {
    std::lock_guard lock(lookup->mutex);
    lookup->answer = std::move(answer);
  }
  lookup->finishedChanged.notify_all();
}

// The system's resolver cannot be interrupted, so a lookup that misses its caller's deadline keeps
// running. Its thread is parked here and joined once it has finished (checked whenever a lookup
// starts), so no thread is ever detached and none outlives the record it writes to. The list is
// deliberately never destroyed: at exit the process must not wait for a stuck resolver, and the
// threads touch nothing but their own shared records. The cap keeps a dead resolver from piling
// up threads.
class AbandonedLookups {
 public:
  static AbandonedLookups& instance() {
    static auto& lookups = *new AbandonedLookups();  // never destroyed, see above
    return lookups;
  }

  // False when too many earlier lookups are still stuck in the resolver.
  bool roomForMore() {
    std::lock_guard lock(mutex_);
    std::erase_if(parked_, [](Parked& parked) {
      std::lock_guard lookupLock(parked.lookup->mutex);
      // The jthread joins as it is erased; it has already returned.
      return parked.lookup->answer.has_value();
    });
    return parked_.size() < kLimit;
  }

  void park(std::jthread thread, std::shared_ptr<Lookup> lookup) {
    std::lock_guard lock(mutex_);
    parked_.push_back({std::move(lookup), std::move(thread)});
  }

 private:
  static constexpr std::size_t kLimit = 32;
  struct Parked {
    std::shared_ptr<Lookup> lookup;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::vector<Parked> parked_;
};

}  // namespace

Result<std::vector<std::string>> resolveHost(std::string_view host,
                                             std::chrono::milliseconds deadline,
                                             std::stop_token stop) {
  const auto until = Clock::now() + deadline;
  if (stop.stop_requested()) return std::unexpected(canceledError());
  if (host.empty()) return std::unexpected(Error::of(ErrorKind::dns, "empty host name"));
  if (auto literal = parseIp(host)) return std::vector<std::string>{formatIp(*literal)};
  if (auto ready = net::networkReady(); !ready) return std::unexpected(ready.error());

  auto& abandoned = AbandonedLookups::instance();
  if (!abandoned.roomForMore()) {
    return std::unexpected(
        Error::of(ErrorKind::dns, "too many lookups pending", std::string(host)));
  }
  auto lookup = std::make_shared<Lookup>(host);
  std::jthread thread;
  try {
    thread = std::jthread([lookup] { runLookup(lookup); });
  } catch (const std::system_error& error) {
    return std::unexpected(Error::of(ErrorKind::dns, "could not start the lookup", error.what()));
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finishedChanged.wait_until(lock, stop, until,
                                          [&] { return lookup->answer.has_value(); })) {
    lock.unlock();
    abandoned.park(std::move(thread), std::move(lookup));
    if (stop.stop_requested()) return std::unexpected(canceledError());
    return std::unexpected(timeoutError("resolve " + std::string(host)));
  }
  auto& answer = *lookup->answer;
  if (answer && answer->empty()) {
    return std::unexpected(Error::of(ErrorKind::dns, "no address", std::string(host)));
  }
  return std::move(answer);
}

namespace net {

Result<void> connectToAnyAddress(std::string_view host, std::chrono::milliseconds timeout,
                                 const std::stop_token& stop, const ConnectAttempt& attempt) {
  const auto until = Clock::now() + timeout;
  if (auto ready = networkReady(); !ready) return std::unexpected(ready.error());
  std::vector<std::string> addresses;
  if (isLiteralIp(host)) {
    // Given as is: a zone ("fe80::1%eth0", "fe80::1%12") must reach the socket address.
    addresses.emplace_back(host);
  } else {
    auto resolved = resolveHost(host, timeout, stop);
    if (!resolved) return std::unexpected(resolved.error());
    addresses = std::move(*resolved);
  }
  Error last;
  for (const auto& address : addresses) {
    if (stop.stop_requested()) return std::unexpected(canceledError());
    auto connected = attempt(address, until);
    if (connected) return {};
    last = connected.error();
    // The time-out covers all addresses together.
    if (last.kind == ErrorKind::canceled || last.kind == ErrorKind::timeout) break;
  }
  return std::unexpected(std::move(last));
}

}  // namespace net

std::optional<std::uint16_t> freeLocalPort() { return net::bindAndRelease(false, false, 0); }

std::optional<std::uint16_t> freeListenerPort() {
  // The system picks a TCP port its UDP side may be using (a resolver, a browser's QUIC): a few
  // tries find one that is free for both.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto port = net::bindAndRelease(false, true, 0);
    if (!port) return std::nullopt;
    if (net::bindAndRelease(true, true, *port)) return port;
  }
  return std::nullopt;
}

}  // namespace tavrin::sys
