#pragma once
// Starts the test download mirror (tests/fakes/mirror_server) for a test and ends it again.
//
// The served bytes live in a temporary folder of the helper; the fault can be switched while the
// server runs (it re-reads its fault file for every request). Destroying the helper kills the
// server. Not thread-safe: one test thread drives it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "sys/error.hpp"
#include "sys/process.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

struct MirrorOptions {
  std::string content;                   // the bytes served at every path
  int64_t rate = 0;                      // bytes per second per connection; 0: as fast as possible
  std::string fault;                     // e.g. "stall:1000", "status:404"; empty: none
  std::chrono::milliseconds latency{0};  // every reply this long after its request
  std::chrono::milliseconds handshake{0};  // a new connection's first reply no sooner than this
  std::uint16_t port = 0;                  // 0: a free one
};

class MirrorServer {
 public:
  // Starts the server and waits for it to report its port.
  [[nodiscard]] static Result<MirrorServer> start(const MirrorOptions& options);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int pid() const { return process_.pid(); }
  // "http://127.0.0.1:<port><path>"
  [[nodiscard]] std::string url(std::string_view path = "/file") const;
  // Takes effect from the next request; empty clears the fault.
  void setFault(std::string_view fault);
  // Requests the server has started to answer so far.
  [[nodiscard]] int requestCount() const;
  // Connections the server has accepted so far (those of requests it has not yet answered too).
  [[nodiscard]] int connectionCount() const;

 private:
  MirrorServer(std::unique_ptr<TempDir> dir, sys::Process process, std::uint16_t port);

  std::unique_ptr<TempDir> dir_;
  sys::Process process_;
  std::uint16_t port_;
};

}  // namespace tavrin::test
