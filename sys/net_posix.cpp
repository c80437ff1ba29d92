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
#include <memory>

#include "sys/fd_posix.hpp"
#include "sys/net_common.hpp"

namespace tavrin::sys {
namespace {

using net::canceledError;
using net::Clock;
using net::timeoutError;
using posix::errnoText;
using posix::UniqueFd;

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
    if (raw == nullptr || ::inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr)
      continue;
    // /etc/hosts may list a name twice; the order of first appearance is kept.
    if (std::ranges::find(texts, std::string_view(text)) == texts.end()) texts.emplace_back(text);
  }
  return texts;
}

// A literal address as a socket address; never asks a name server.
std::optional<sockaddr_storage> numericAddress(const std::string& text, std::uint16_t port,
                                               socklen_t& length) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0)
    return std::nullopt;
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
  return static_cast<int>(std::min<long long>(net::millisecondsLeft(until), INT_MAX));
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

Result<void> tcpConnect(std::string_view host, std::uint16_t port,
                        std::chrono::milliseconds timeout, std::stop_token stop) {
  posix::StopWake wake(stop);
  return net::connectToAnyAddress(host, timeout, stop,
                                  [&](const std::string& address, Clock::time_point until) {
                                    return connectTo(address, port, until, stop, wake.fd());
                                  });
}

namespace net {

Result<void> networkReady() { return {}; }

std::optional<std::uint16_t> bindAndRelease(bool udp, bool everyAddress, std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

Result<std::vector<std::string>> systemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* raw = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  const int savedErrno = errno;
  AddrInfoList list(raw);
  if (status != 0) {
    return std::unexpected(Error::of(ErrorKind::dns, resolverText(status, savedErrno), host));
  }
  return addressTexts(list.get());
}

}  // namespace net

}  // namespace tavrin::sys
