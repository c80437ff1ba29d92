#include "sys/net.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys/fd_posix.hpp"

namespace tavrin::sys {
namespace {

using Clock = std::chrono::steady_clock;
using posix::errnoText;
using posix::UniqueFd;

Error timeoutError(std::string detail) { return Error::of(ErrorKind::timeout, "timeout", std::move(detail)); }
Error canceledError() { return Error::of(ErrorKind::canceled, "canceled"); }

std::string resolverText(int status, int savedErrno) {
  return status == EAI_SYSTEM ? errnoText(savedErrno) : std::string(::gai_strerror(status));
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

std::vector<std::string> addressTexts(const addrinfo* list) {
  std::vector<std::string> texts;
  for (auto* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (entry->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    if (raw == nullptr || ::inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
    // /etc/hosts may list a name twice; the order of first appearance is kept.
    if (std::ranges::find(texts, std::string_view(text)) == texts.end()) texts.emplace_back(text);
  }
  return texts;
}

// One getaddrinfo call on its own thread. Everything the thread touches is in this record, shared
// with the caller, so the caller may give up and return while the thread still runs.
struct Lookup {
  explicit Lookup(std::string_view name) : host(name) {}
  const std::string host;
  std::mutex mutex;
  std::condition_variable_any finishedChanged;
  bool finished = false;
  int status = 0;
  int savedErrno = 0;
  std::vector<std::string> addresses;
};

void runLookup(const std::shared_ptr<Lookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* raw = nullptr;
  int status = ::getaddrinfo(lookup->host.c_str(), nullptr, &hints, &raw);
  int savedErrno = errno;
  AddrInfoList list(raw);
  auto addresses = status == 0 ? addressTexts(list.get()) : std::vector<std::string>{};
  {
    std::lock_guard lock(lookup->mutex);
    lookup->status = status;
    lookup->savedErrno = savedErrno;
    lookup->addresses = std::move(addresses);
    lookup->finished = true;
  }
  lookup->finishedChanged.notify_all();
}

// getaddrinfo cannot be interrupted, so a lookup that misses its caller's deadline keeps running.
// Its thread is parked here and joined once it has finished (checked whenever a lookup starts), so
// no thread is ever detached and none outlives the record it writes to. The list is deliberately
// never destroyed: at exit the process must not wait for a stuck resolver, and the threads touch
// nothing but their own shared records. The cap keeps a dead resolver from piling up threads.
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
      return parked.lookup->finished;  // the jthread joins as it is erased; it has already returned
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

// A literal address as a socket address; never asks a name server.
std::optional<sockaddr_storage> numericAddress(const std::string& text, std::uint16_t port, socklen_t& length) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return std::nullopt;
  AddrInfoList list(raw);
  sockaddr_storage address{};
  std::memcpy(&address, list->ai_addr, list->ai_addrlen);
  length = list->ai_addrlen;
  return address;
}

Error connectError(int error, const std::string& where) {
  auto kind = ErrorKind::other;
  if (error == ECONNREFUSED) kind = ErrorKind::refused;
  if (error == ECONNRESET) kind = ErrorKind::reset;
  if (error == ETIMEDOUT) kind = ErrorKind::timeout;
  return Error::of(kind, errnoText(error), "connect " + where);
}

int pollTimeout(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Result<void> connectTo(const std::string& address, std::uint16_t port, Clock::time_point until,
                       const std::stop_token& stop, int wakeFd) {
  const auto where = address + " port " + std::to_string(port);
  socklen_t length = 0;
  auto target = numericAddress(address, port, length);
  if (!target) return std::unexpected(Error::of(ErrorKind::dns, "not an address", where));
  UniqueFd socket(::socket(target->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(connectError(errno, where));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*target), length) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(connectError(errno, where));
  for (;;) {
    pollfd fds[2] = {{socket.get(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(fds, 2, pollTimeout(until));
    if (ready < 0 && errno != EINTR) return std::unexpected(connectError(errno, where));
    if (stop.stop_requested()) return std::unexpected(canceledError());
    if (fds[0].revents != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) return {};
      return std::unexpected(connectError(error, where));
    }
    if (Clock::now() >= until) return std::unexpected(timeoutError("connect " + where));
  }
}

}  // namespace

std::optional<std::uint16_t> freeLocalPort() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

bool listenerNeedsReuseAddress() { return true; }

// Linux lets a second socket bind a port in use only when every socket on it asked for
// SO_REUSEPORT, and then only for the same user: a listener that does not ask has the port alone.
Result<void> claimPortExclusively(std::uintptr_t) { return {}; }

bool waitForSocketInput(std::uintptr_t socket, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  pollfd watched{static_cast<int>(socket), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, pollTimeout(until));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // Any other failure is left to the read that follows, which reports it.
    if (errno != EINTR) return true;
  }
}

Result<std::vector<std::string>> resolveHost(std::string_view host, std::chrono::milliseconds deadline,
                                             std::stop_token stop) {
  const auto until = Clock::now() + deadline;
  if (stop.stop_requested()) return std::unexpected(canceledError());
  if (host.empty()) return std::unexpected(Error::of(ErrorKind::dns, "empty host name"));
  if (auto literal = parseIp(host)) return std::vector<std::string>{formatIp(*literal)};

  auto& abandoned = AbandonedLookups::instance();
  if (!abandoned.roomForMore()) {
    return std::unexpected(Error::of(ErrorKind::dns, "too many lookups pending", std::string(host)));
  }
  auto lookup = std::make_shared<Lookup>(host);
  std::jthread thread;
  try {
    thread = std::jthread([lookup] { runLookup(lookup); });
  } catch (const std::system_error& error) {
    return std::unexpected(Error::of(ErrorKind::dns, "could not start the lookup", error.what()));
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finishedChanged.wait_until(lock, stop, until, [&] { return lookup->finished; })) {
    lock.unlock();
    abandoned.park(std::move(thread), std::move(lookup));
    if (stop.stop_requested()) return std::unexpected(canceledError());
    return std::unexpected(timeoutError("resolve " + std::string(host)));
  }
  if (lookup->status != 0) {
    return std::unexpected(
        Error::of(ErrorKind::dns, resolverText(lookup->status, lookup->savedErrno), std::string(host)));
  }
  if (lookup->addresses.empty()) {
    return std::unexpected(Error::of(ErrorKind::dns, "no address", std::string(host)));
  }
  return std::move(lookup->addresses);
}

Result<void> tcpConnect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout,
                        std::stop_token stop) {
  const auto until = Clock::now() + timeout;
  std::vector<std::string> addresses;
  if (isLiteralIp(host)) {
    // Given as is: a zone ("fe80::1%eth0") must reach the socket address.
    addresses.emplace_back(host);
  } else {
    auto resolved = resolveHost(host, timeout, stop);
    if (!resolved) return std::unexpected(resolved.error());
    addresses = std::move(*resolved);
  }
  posix::StopWake wake(stop);
  Error last;
  for (const auto& address : addresses) {
    auto connected = connectTo(address, port, until, stop, wake.fd());
    if (connected) return {};
    last = connected.error();
    // The time-out covers all addresses together.
    if (last.kind == ErrorKind::canceled || last.kind == ErrorKind::timeout) break;
  }
  return std::unexpected(std::move(last));
}

}  // namespace tavrin::sys
