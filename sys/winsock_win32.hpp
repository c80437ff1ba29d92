#pragma once
// Winsock helpers for the Windows files of the OS layer only.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <string>

namespace tavrin::sys::win32 {

// Starts Winsock once for the whole process, on first use; later calls only read the outcome.
// It is never stopped: the system releases it when the process ends, and sockets of other parts
// (the local server) may live until then. False when Winsock could not be started.
bool winsockReady();

// Owns one socket and closes it once.
class UniqueSocket {
 public:
  explicit UniqueSocket(SOCKET socket = INVALID_SOCKET) : socket_(socket) {}
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  [[nodiscard]] SOCKET get() const { return socket_; }
  [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

// The standard text of an IPv4 or IPv6 socket address ("10.0.0.1", "fe80::1"), without a zone;
// nullopt for other families.
std::optional<std::string> socketAddressText(const sockaddr* address);

}  // namespace tavrin::sys::win32
