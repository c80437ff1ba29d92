#include "sys/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "sys/handle_win32.hpp"
#include "sys/net_common.hpp"
#include "sys/wide_text_win32.hpp"
#include "sys/winsock_win32.hpp"

namespace tavrin::sys {
namespace {

using net::canceledError;
using net::Clock;
using net::timeoutError;
using win32::UniqueHandle;
using win32::UniqueSocket;

Error noWinsockError() {
  return Error::of(ErrorKind::other, win32::errorText(WSASYSNOTREADY), "WSAStartup");
}

struct AddrInfoFree {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrInfoList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

std::vector<std::string> addressTexts(const ADDRINFOW* list) {
  std::vector<std::string> texts;
  for (auto* entry = list; entry != nullptr; entry = entry->ai_next) {
    auto text = win32::socketAddressText(entry->ai_addr);
    // The hosts file may list a name twice; the order of first appearance is kept.
    if (text && std::ranges::find(texts, *text) == texts.end()) texts.push_back(std::move(*text));
  }
  return texts;
}

// A literal address as a socket address; never asks a name server. A zone ("fe80::1%12") is
// kept in the scope id.
std::optional<std::pair<sockaddr_storage, int>> numericAddress(const std::string& text,
                                                               std::uint16_t port) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* raw = nullptr;
  if (::GetAddrInfoW(win32::toUtf16(text).c_str(), std::to_wstring(port).c_str(), &hints, &raw) !=
      0) {
    return std::nullopt;
  }
  AddrInfoList list(raw);
  sockaddr_storage address{};
  std::memcpy(&address, list->ai_addr, std::min(sizeof address, list->ai_addrlen));
  return std::pair{address, static_cast<int>(list->ai_addrlen)};
}

Error connectError(int error, const std::string& where) {
  auto kind = ErrorKind::other;
  if (error == WSAECONNREFUSED) kind = ErrorKind::refused;
  if (error == WSAECONNRESET || error == WSAECONNABORTED) kind = ErrorKind::reset;
  if (error == WSAETIMEDOUT) kind = ErrorKind::timeout;
  return Error::of(kind, win32::errorText(static_cast<DWORD>(error)), "connect " + where);
}

DWORD waitTimeout(Clock::time_point until) {
  return static_cast<DWORD>(std::min<long long>(net::millisecondsLeft(until), INFINITE - 1));
}

Result<void> connectTo(const std::string& address, std::uint16_t port, Clock::time_point until,
                       const std::stop_token& stop, HANDLE stopEvent) {
  const auto where = address + " port " + std::to_string(port);
  auto target = numericAddress(address, port);
  if (!target) return std::unexpected(Error::of(ErrorKind::dns, "not an address", where));
  UniqueSocket socket(::WSASocketW(target->first.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return std::unexpected(connectError(::WSAGetLastError(), where));
  // The event makes the socket non-blocking and reports the end of the connect attempt.
  UniqueHandle connected(::WSACreateEvent());
  if (!connected.valid() || ::WSAEventSelect(socket.get(), connected.get(), FD_CONNECT) != 0) {
    return std::unexpected(connectError(::WSAGetLastError(), where));
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target->first), target->second) ==
      0) {
    return {};
  }
  if (int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK) {
    return std::unexpected(connectError(error, where));
  }
  HANDLE handles[2] = {connected.get(), stopEvent};
  const DWORD count = stopEvent != nullptr ? 2 : 1;
  const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, waitTimeout(until));
  if (stop.stop_requested()) return std::unexpected(canceledError());
  if (woke == WAIT_TIMEOUT) return std::unexpected(timeoutError("connect " + where));
  if (woke != WAIT_OBJECT_0)
    return std::unexpected(connectError(static_cast<int>(::GetLastError()), where));
  WSANETWORKEVENTS events{};
  if (::WSAEnumNetworkEvents(socket.get(), connected.get(), &events) != 0) {
    return std::unexpected(connectError(::WSAGetLastError(), where));
  }
  if ((events.lNetworkEvents & FD_CONNECT) == 0)
    return std::unexpected(timeoutError("connect " + where));
  if (int error = events.iErrorCode[FD_CONNECT_BIT]; error != 0) {
    return std::unexpected(connectError(error, where));
  }
  return {};
}

}  // namespace

// Address reuse on Windows would let a second socket take a port that is in use; a listener binds
// without it and finds its port free again as soon as the old listener is closed.
bool listenerNeedsReuseAddress() { return false; }

// Without it, another socket that sets SO_REUSEADDR may bind the same address and port beside
// ours and be handed connections meant for us; the elevated program's listener has its port alone.
Result<void> claimPortExclusively(std::uintptr_t socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    const int error = ::WSAGetLastError();
    return std::unexpected(Error::of(ErrorKind::io, win32::errorText(static_cast<DWORD>(error)),
                                     "SO_EXCLUSIVEADDRUSE"));
  }
  return {};
}

bool waitForSocketInput(std::uintptr_t socket, std::chrono::milliseconds limit) {
  WSAPOLLFD watched{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  const auto wait = std::clamp<long long>(limit.count(), 0, INT_MAX);
  // A failure is left to the read that follows, which reports it.
  return ::WSAPoll(&watched, 1, static_cast<int>(wait)) != 0;
}

Result<void> tcpConnect(std::string_view host, std::uint16_t port,
                        std::chrono::milliseconds timeout, std::stop_token stop) {
  win32::StopEvent wake(stop);
  HANDLE stopEvent = stop.stop_possible() ? wake.get() : nullptr;
  return net::connectToAnyAddress(host, timeout, stop,
                                  [&](const std::string& address, Clock::time_point until) {
                                    return connectTo(address, port, until, stop, stopEvent);
                                  });
}

namespace net {

Result<void> networkReady() {
  if (!win32::winsockReady()) return std::unexpected(noWinsockError());
  return {};
}

std::optional<std::uint16_t> bindAndRelease(bool udp, bool everyAddress, std::uint16_t port) {
  if (!win32::winsockReady()) return std::nullopt;
  UniqueSocket socket(::WSASocketW(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM,
                                   udp ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

Result<std::vector<std::string>> systemLookup(const std::string& host) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  ADDRINFOW* raw = nullptr;
  // Host names may hold non-ASCII letters; the wide call takes them as they are.
  const int status = ::GetAddrInfoW(win32::toUtf16(host).c_str(), nullptr, &hints, &raw);
  AddrInfoList list(raw);
  if (status != 0) {
    return std::unexpected(
        Error::of(ErrorKind::dns, win32::errorText(static_cast<DWORD>(status)), host));
  }
  return addressTexts(list.get());
}

}  // namespace net

}  // namespace tavrin::sys
