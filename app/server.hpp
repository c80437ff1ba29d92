#pragma once
// The local HTTP/1.1 server: loopback only, keep-alive, every request handled on a task of its
// own so a slow handler (a room start derives keys for a while) never holds up another request.
// The server sets no time-outs; a request body is capped at 1 MiB.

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

// Serves the listener until destroyed. Destruction stops accepting, drops open connections and
// waits for handlers still running.
class HttpServer {
 public:
  HttpServer(Listener listener, std::function<Reply(const Request&)> handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] uint16_t port() const;

  struct Impl;  // defined beside the connections in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
