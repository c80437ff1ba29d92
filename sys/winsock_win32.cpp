/*
 * Starts Winsock through a function-local static, so concurrent first callers wait for one
 * WSAStartup and share its result. Address text is made by copying the raw address bytes into an
 * IpAddress for formatIp.
 */
#include "sys/winsock_win32.hpp"

#include <algorithm>

#include "sys/ip_address.hpp"

namespace tavrin::sys::win32 {

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::optional<std::string> socketAddressText(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4), 4, ip.bytes.begin());
  } else if (address->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    ip.v6 = true;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v6), 16, ip.bytes.begin());
  } else {
    return std::nullopt;
  }
  return formatIp(ip);
}

}  // namespace tavrin::sys::win32
