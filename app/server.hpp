#pragma once
// The local HTTP/1.1 server: loopback only, keep-alive, every connection served on a thread of its
// own, so a slow handler (a room start derives keys for a while) holds up no other connection and
// a request costs no thread start. Any local process can connect, so what one client can hold is
// bounded: at most `maxOpenConnections` at once, a request body of 1 MiB, and time limits on
// waiting for a request (see ServerTimings). A handler's own time and the writing of its reply
// are never limited. Every reply forbids being shown inside another site's frame.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/http_types.hpp"
#include "sys/error.hpp"

namespace tavrin {

// A listening socket on 127.0.0.1. Opening it is how the program finds out whether another
// instance already serves the page.
class Listener {
 public:
  // port 0 picks a free port (tests).
  [[nodiscard]] static Result<Listener> open(uint16_t port);
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  [[nodiscard]] uint16_t port() const;

 private:
  friend class HttpServer;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connections served at once; any more are accepted and closed at once. The page needs a handful,
// so this only keeps a local process from using up the program's threads and descriptors.
inline constexpr std::size_t maxOpenConnections = 64;

struct ServerTimings {
  // The pause after a failed accept. Most failures are a lack of something (descriptors, memory,
  // threads) that no immediate retry will find: the pending connection stays in the queue and
  // retrying at once would only spin.
  std::chrono::milliseconds acceptRetry{50};
  // How long a keep-alive connection may wait for the first byte of its next request before it is
  // closed. The page polls every second or two; a browser opens a new connection when it finds an
  // old one closed.
  std::chrono::milliseconds idleTimeout{60'000};
  // How long a request may take to arrive in full once its first byte is in, so that a client
  // that trickles its header a byte at a time cannot keep its connection for ever.
  std::chrono::milliseconds requestTimeout{30'000};
};

// Serves the listener until destroyed. Destruction stops accepting, drops open connections and
// waits for handlers still running.
class HttpServer {
 public:
  HttpServer(Listener listener, std::function<Reply(const Request&)> handler,
             ServerTimings timings = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] uint16_t port() const;
  // Accepts that failed, or whose connection could not be given a thread, since the start.
  [[nodiscard]] std::uint64_t acceptFailures() const;
  // Connections closed on arrival because `maxOpenConnections` were open, since the start.
  [[nodiscard]] std::uint64_t refusedConnections() const;

  struct Impl;  // defined beside the connections in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
