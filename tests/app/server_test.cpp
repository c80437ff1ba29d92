// The server over real loopback sockets: framing, keep-alive, HEAD, and requests that must not
// wait for each other.
#include "app/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/reply.hpp"
#include "app/static_files.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/wine.hpp"

namespace tavrin {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A raw HTTP/1.1 client connection, so the test sees exactly what goes over the wire.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void send(const std::string& request) { asio::write(socket_, asio::buffer(request)); }

  // Reads one response: the head, then exactly Content-Length bytes (none when bodyless).
  std::string receive(bool expectBody = true) {
    boost::system::error_code error;
    std::size_t headEnd =
        asio::read_until(socket_, asio::dynamic_buffer(pending_), "\r\n\r\n", error);
    if (error) return "(closed)";
    std::string head = pending_.substr(0, headEnd);
    pending_.erase(0, headEnd);
    std::size_t length = 0;
    if (auto at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    if (!expectBody) return head;
    if (pending_.size() < length) {
      asio::read(socket_, asio::dynamic_buffer(pending_),
                 asio::transfer_exactly(length - pending_.size()));
    }
    std::string body = pending_.substr(0, length);
    pending_.erase(0, length);
    return head + body;
  }

  bool closedByPeer() {
    char byte;
    boost::system::error_code error;
    socket_.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string pending_;
};

std::string get(const std::string& path, const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n\r\n";
}

class Server : public ::testing::Test {
 protected:
  void start(std::function<Reply(const Request&)> handler, ServerTimings timings = {}) {
    auto listener = Listener::open(0);
    ASSERT_TRUE(listener);
    server_.emplace(std::move(*listener), std::move(handler), timings);
  }
  uint16_t port() { return server_->port(); }
  std::optional<HttpServer> server_;
};

TEST_F(Server, KeepsTheConnectionAliveAcrossRequests) {
  std::vector<std::string> seen;
  std::mutex mutex;
  start([&](const Request& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request.method + " " + request.path + "?" + request.query + " " + request.host +
                   " [" + request.body + "]");
    return writeJSON(nlohmann::json{{"n", seen.size()}});
  });
  RawConnection connection(port());
  connection.send(get("/a?x=1"));
  auto first = connection.receive();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(first.ends_with("\r\n\r\n{\"n\":1}\n")) << first;

  connection.send("POST /b HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_TRUE(connection.receive().ends_with("{\"n\":2}\n"));
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /a?x=1 127.0.0.1:47811 []",
                                            "POST /b? localhost:1 [body]"}));

  connection.send("GET /c HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(connection.receive().find("Connection: close"), std::string::npos);
  EXPECT_TRUE(connection.closedByPeer());
}

TEST_F(Server, HeadTellsTheLengthButSendsNoBody) {
  start([](const Request&) { return writeJSON(nlohmann::json{{"status", "fine"}}); });
  RawConnection connection(port());
  connection.send(get("/api/status", "HEAD"));
  auto head = connection.receive(false);
  EXPECT_NE(head.find("Content-Length: 18\r\n"), std::string::npos) << head;
  // The next reply on the same connection starts right away: no body bytes were left behind.
  connection.send(get("/api/status"));
  EXPECT_TRUE(connection.receive().starts_with("HTTP/1.1 200 OK"));
}

TEST_F(Server, ASlowHandlerDoesNotHoldUpOtherRequests) {
  std::promise<void> release;
  auto released = release.get_future().share();
  start([released](const Request& request) {
    if (request.path == "/slow") released.wait();
    return writeJSON(nlohmann::json(request.path));
  });
  RawConnection slow(port());
  slow.send(get("/slow"));
  RawConnection quick(port());
  quick.send(get("/quick"));
  EXPECT_TRUE(quick.receive().ends_with("\"/quick\"\n"));
  release.set_value();
  EXPECT_TRUE(slow.receive().ends_with("\"/slow\"\n"));
}

TEST_F(Server, GoingAwayClosesIdleConnectionsAndWaitsForRunningHandlers) {
  if (test::runningUnderWine()) {
    // Wine leaves a thread blocked in a read of a socket that another thread shut down, so the
    // idle connection is never seen closed; whether Windows itself wakes it is still open.
    GTEST_SKIP() << "a shut-down socket does not wake its blocked reader under Wine";
  }
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> slowStarted{false};
  std::atomic<bool> slowDone{false};
  start([&, released](const Request& request) {
    if (request.path == "/slow") {
      slowStarted = true;
      released.wait();
      slowDone = true;
    }
    return writeJSON(nlohmann::json(request.path));
  });
  RawConnection idle(port());
  idle.send(get("/first"));
  EXPECT_TRUE(idle.receive().ends_with("\"/first\"\n"));
  RawConnection busy(port());
  busy.send(get("/slow"));
  ASSERT_TRUE(test::waitFor([&] { return slowStarted.load(); }));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    server_.reset();
    destroyed = true;
  });
  auto idleClosed = std::async(std::launch::async, [&] { return idle.closedByPeer(); });
  const bool closed = idleClosed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(closed) << "the idle connection stayed open";
  EXPECT_FALSE(destroyed.load()) << "the server went away under a running handler";
  release.set_value();
  destroyer.join();
  EXPECT_TRUE(slowDone.load());
  if (closed) {
    EXPECT_TRUE(idleClosed.get());
  }
}

TEST_F(Server, DropsAnOversizedBody) {
  bool called = false;
  start([&](const Request&) {
    called = true;
    return Reply{};
  });
  RawConnection connection(port());
  connection.send(
      "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 2000000\r\n\r\n");
  EXPECT_TRUE(connection.closedByPeer());
  EXPECT_FALSE(called);
}

// Whether the server closes the connection within the test's patience; never hangs the test.
bool closedSoon(RawConnection& connection) {
  auto closed = std::async(std::launch::async, [&] { return connection.closedByPeer(); });
  if (closed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the connection stayed open";
    // The read is still waiting; the socket must outlive it, so the test ends here for good.
    std::abort();
  }
  return closed.get();
}

TEST_F(Server, EveryReplyForbidsFraming) {
  start([](const Request& request) {
    if (request.path == "/api/status") return writeJSON(nlohmann::json{{"ok", true}});
    if (request.path == "/refused") return plainText(403, "forbidden");
    return staticFile(request.path).value_or(plainText(404, "not found"));
  });
  RawConnection connection(port());
  for (const char* path : {"/", "/app.js", "/api/status", "/refused", "/missing"}) {
    connection.send(get(path));
    auto reply = connection.receive();
    EXPECT_NE(reply.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << path << reply;
    EXPECT_NE(reply.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"),
              std::string::npos)
        << path << reply;
  }
}

TEST_F(Server, ClosesConnectionsBeyondTheCapAtOnce) {
  start([](const Request& request) { return writeJSON(nlohmann::json(request.path)); });
  // Each held connection has been answered once, so the server is serving every one of them.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < maxOpenConnections; ++i) {
    held.push_back(std::make_unique<RawConnection>(port()));
    held.back()->send(get("/held"));
    ASSERT_TRUE(held.back()->receive().ends_with("\"/held\"\n")) << "connection " << i;
  }
  RawConnection extra(port());
  EXPECT_TRUE(closedSoon(extra));
  EXPECT_EQ(server_->refusedConnections(), 1u);

  // The held ones are still served, and a slot that frees up is given to the next client.
  held.front()->send(get("/again"));
  EXPECT_TRUE(held.front()->receive().ends_with("\"/again\"\n"));
  held.pop_back();
  EXPECT_TRUE(test::waitFor([&] {
    RawConnection next(port());
    next.send(get("/next"));
    return next.receive().ends_with("\"/next\"\n");
  }));
}

TEST_F(Server, ClosesAKeepAliveConnectionLeftIdle) {
  start([](const Request& request) { return writeJSON(nlohmann::json(request.path)); },
        ServerTimings{.idleTimeout = std::chrono::milliseconds(100)});
  RawConnection used(port());
  used.send(get("/once"));
  EXPECT_TRUE(used.receive().ends_with("\"/once\"\n"));
  EXPECT_TRUE(closedSoon(used));
  // A connection that never sends anything is idle from the start.
  RawConnection silent(port());
  EXPECT_TRUE(closedSoon(silent));
}

TEST_F(Server, ClosesAConnectionThatTricklesItsRequest) {
  // The idle limit stays long: only the limit on a started request can end this connection.
  start([](const Request&) { return Reply{}; },
        ServerTimings{.requestTimeout = std::chrono::milliseconds(200)});
  RawConnection slow(port());
  slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:47811\r\n");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // A header line a byte at a time, each byte well within the request limit of the last one.
    while (!stop) {
      try {
        slow.send("X");
      } catch (const std::exception&) {
        return;  // the server has closed it
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool closed = closedSoon(slow);
  stop = true;
  trickle.join();
  EXPECT_TRUE(closed);
}

TEST_F(Server, NeverCutsARequestWhoseHandlerIsRunning) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> slowStarted{false};
  start(
      [&, released](const Request& request) {
        if (request.path == "/slow") {
          slowStarted = true;
          released.wait();
        }
        return writeJSON(nlohmann::json(request.path));
      },
      ServerTimings{.idleTimeout = std::chrono::milliseconds(50),
                    .requestTimeout = std::chrono::milliseconds(50)});
  RawConnection busy(port());
  busy.send(get("/slow"));
  ASSERT_TRUE(test::waitFor([&] { return slowStarted.load(); }));
  // An idle connection opened after the handler started is closed by its time-out while the
  // handler still runs: the handler has now outlived both limits.
  RawConnection idle(port());
  EXPECT_TRUE(closedSoon(idle));
  release.set_value();
  EXPECT_TRUE(busy.receive().ends_with("\"/slow\"\n"));
}

TEST_F(Server, ATakenPortCannotBeOpenedTwice) {
  start([](const Request&) { return Reply{}; });
  EXPECT_FALSE(Listener::open(port()));
}

TEST_F(Server, NoOtherSocketCanShareItsPortEvenAskingForAddressReuse) {
  start([](const Request&) { return Reply{}; });
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    asio::io_context io;
    tcp::acceptor other(io);
    other.open(tcp::v4());
    other.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code error;
    other.bind(tcp::endpoint(asio::ip::make_address(address), port()), error);
    EXPECT_TRUE(error) << address << " could be bound beside the server";
  }
}

}  // namespace
}  // namespace tavrin
