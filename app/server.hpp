#pragma once
// The local HTTP/1.1 server: loopback only, keep-alive, every connection served on a thread of its
// own, so a slow handler (a room start derives keys for a while) holds up no other connection and
// a request costs no thread start. The server sets no time-outs; a request body is capped at
// 1 MiB.

#include <chrono>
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

struct ServerTimings {
  // The pause after a failed accept. Most failures are a lack of something (descriptors, memory,
  // threads) that no immediate retry will find: the pending connection stays in the queue and
  // retrying at once would only spin.
  std::chrono::milliseconds acceptRetry{50};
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

  struct Impl;  // defined beside the connections in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
