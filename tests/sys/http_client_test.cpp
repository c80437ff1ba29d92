#include "sys/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sys/net.hpp"
#include "tests/support/mirror_server_process.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/wine.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Random bytes, so a shifted or repeated piece cannot pass for the right one.
std::string randomBytes(size_t size) {
  std::mt19937 engine(1234);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

// What one send() produced, with the order of the callbacks.
struct Exchange {
  Result<HttpResponse> result = std::unexpected(Error{});
  std::string body;
  int headerCalls = 0;
  bool bodyBeforeHeaders = false;
};

Exchange fetch(HttpClient& client, const HttpRequest& request, std::stop_token stop = {}) {
  Exchange exchange;
  exchange.result = client.send(
      request, std::move(stop),
      [&](const HttpResponse&) {
        ++exchange.headerCalls;
        return true;
      },
      [&](std::span<const std::byte> piece) {
        if (exchange.headerCalls == 0) exchange.bodyBeforeHeaders = true;
        exchange.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
  return exchange;
}

// Every request of these tests carries a watchdog on the whole exchange, so a fault in the client
// fails a test instead of hanging it.
HttpRequest get(std::string url, std::chrono::milliseconds total = 5s) {
  HttpRequest request;
  request.url = std::move(url);
  request.totalTimeout = total;
  return request;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void startMirror(std::string content, int64_t rate = 0, std::string fault = {}) {
    test::MirrorOptions options;
    options.content = std::move(content);
    options.rate = rate;
    options.fault = std::move(fault);
    auto started = test::MirrorServer::start(options);
    ASSERT_TRUE(started) << started.error().message;
    mirror_.emplace(std::move(*started));
  }
  void SetUp() override { startMirror(content_); }

  const std::string content_ = randomBytes(300'000);
  std::optional<test::MirrorServer> mirror_;
  HttpClient client_;
};

TEST_F(HttpClientTest, GetDeliversTheWholeBodyAfterTheHeaders) {
  auto exchange = fetch(client_, get(mirror_->url()));
  ASSERT_TRUE(exchange.result) << exchange.result.error().detail;
  EXPECT_EQ(exchange.result->status, 200);
  EXPECT_EQ(exchange.result->contentLength, std::optional<int64_t>(content_.size()));
  EXPECT_EQ(exchange.result->header("content-LENGTH"), std::to_string(content_.size()));
  EXPECT_EQ(exchange.result->effectiveUrl, mirror_->url());
  EXPECT_EQ(exchange.headerCalls, 1);
  EXPECT_FALSE(exchange.bodyBeforeHeaders);
  EXPECT_TRUE(exchange.body == content_) << "body of " << exchange.body.size() << " bytes differs";
}

TEST_F(HttpClientTest, RangeRequestGetsExactlyThoseBytes) {
  struct Case {
    const char* range;
    size_t first;
    size_t last;
  };
  const size_t end = content_.size() - 1;
  for (auto [range, first, last] : {Case{"bytes=0-0", 0, 0}, Case{"bytes=1000-65535", 1000, 65535},
                                    Case{"bytes=299990-", 299990, end}}) {
    SCOPED_TRACE(range);
    auto request = get(mirror_->url());
    request.headers = {{"Range", range}};
    auto exchange = fetch(client_, request);
    ASSERT_TRUE(exchange.result) << exchange.result.error().detail;
    EXPECT_EQ(exchange.result->status, 206);
    EXPECT_EQ(exchange.result->header("Content-Range"), "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" +
                                                            std::to_string(content_.size()));
    EXPECT_EQ(exchange.result->contentLength, std::optional<int64_t>(last - first + 1));
    EXPECT_TRUE(exchange.body == content_.substr(first, last - first + 1));
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  auto request = get(mirror_->url("/redirect"));
  auto followed = fetch(client_, request);
  ASSERT_TRUE(followed.result) << followed.result.error().detail;
  EXPECT_EQ(followed.result->status, 200);
  EXPECT_EQ(followed.result->effectiveUrl, mirror_->url("/file"));
  // Only the final hop's headers are reported.
  EXPECT_EQ(followed.result->header("Location"), std::nullopt);
  EXPECT_EQ(followed.headerCalls, 1);
  EXPECT_TRUE(followed.body == content_);

  request.followRedirects = false;
  auto kept = fetch(client_, request);
  ASSERT_TRUE(kept.result) << kept.result.error().detail;
  EXPECT_EQ(kept.result->status, 302);
  EXPECT_EQ(kept.result->header("location"), "/file");
  EXPECT_EQ(kept.result->effectiveUrl, mirror_->url("/redirect"));
}

TEST_F(HttpClientTest, HeadReportsTheLengthWithoutABody) {
  auto request = get(mirror_->url());
  request.method = "HEAD";
  auto exchange = fetch(client_, request);
  ASSERT_TRUE(exchange.result) << exchange.result.error().detail;
  EXPECT_EQ(exchange.result->status, 200);
  EXPECT_EQ(exchange.result->contentLength, std::optional<int64_t>(content_.size()));
  EXPECT_EQ(exchange.headerCalls, 1);
  EXPECT_TRUE(exchange.body.empty());
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse) {
  mirror_->setFault("status:404");
  auto exchange = fetch(client_, get(mirror_->url()));
  ASSERT_TRUE(exchange.result) << exchange.result.error().detail;
  EXPECT_EQ(exchange.result->status, 404);
  EXPECT_EQ(exchange.body, "status 404\n");
  EXPECT_EQ(exchange.headerCalls, 1);
}

TEST_F(HttpClientTest, BodyEndingAtCloseHasNoLength) {
  mirror_->setFault("nolength");
  auto exchange = fetch(client_, get(mirror_->url()));
  ASSERT_TRUE(exchange.result) << exchange.result.error().detail;
  EXPECT_EQ(exchange.result->status, 200);
  EXPECT_EQ(exchange.result->contentLength, std::nullopt);
  EXPECT_TRUE(exchange.body == content_);
}

TEST_F(HttpClientTest, BodyArrivesInReadsOfUpTo64KiB) {
  startMirror(randomBytes(2 << 20));
  size_t largest = 0;
  auto result = client_.send(get(mirror_->url()), {}, {}, [&](std::span<const std::byte> piece) {
    largest = std::max(largest, piece.size());
    return true;
  });
  ASSERT_TRUE(result) << result.error().detail;
  // A server writing as fast as it can fills more than a 16 KiB read, never more than 64 KiB.
  EXPECT_GT(largest, 16u * 1024);
  EXPECT_LE(largest, 64u * 1024);
}

TEST_F(HttpClientTest, BodyClosedInOrderBeforeItsLengthIsTruncated) {
  mirror_->setFault("short:1000");
  auto exchange = fetch(client_, get(mirror_->url()));
  ASSERT_FALSE(exchange.result);
  EXPECT_EQ(exchange.result.error().kind, ErrorKind::truncated) << exchange.result.error().detail;
  EXPECT_EQ(exchange.body.size(), 1000u);
}

TEST_F(HttpClientTest, ConnectionDroppedMidBodyIsReset) {
  mirror_->setFault("reset:1000");
  auto exchange = fetch(client_, get(mirror_->url()));
  ASSERT_FALSE(exchange.result);
  const ErrorKind kind = exchange.result.error().kind;
  // Wine's WinHTTP takes a reset that it meets while it waits for more data for the end of the
  // body; the body is still short, so the request fails all the same.
  const bool wineEnd = test::runningUnderWine() && kind == ErrorKind::truncated;
  EXPECT_TRUE(kind == ErrorKind::reset || wineEnd) << exchange.result.error().detail;
  EXPECT_FALSE(exchange.result.error().detail.empty());
  EXPECT_LE(exchange.body.size(), 1000u);
}

TEST_F(HttpClientTest, SinkReturningFalseEndsWithoutError) {
  auto request = get(mirror_->url());

  std::string body;
  auto enough = client_.send(request, {}, {}, [&](std::span<const std::byte> piece) {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return false;
  });
  ASSERT_TRUE(enough) << enough.error().detail;
  EXPECT_EQ(enough->status, 200);
  EXPECT_FALSE(body.empty());
  EXPECT_LT(body.size(), content_.size());

  bool bodySeen = false;
  auto statusOnly = client_.send(
      request, {}, [](const HttpResponse& response) { return response.status != 200; },
      [&](std::span<const std::byte>) {
        bodySeen = true;
        return true;
      });
  ASSERT_TRUE(statusOnly) << statusOnly.error().detail;
  EXPECT_EQ(statusOnly->status, 200);
  EXPECT_EQ(statusOnly->contentLength, std::optional<int64_t>(content_.size()));
  EXPECT_FALSE(bodySeen);
}

// The watchdogs guard phases, not the whole transfer: each case names the phase that stalls.
TEST_F(HttpClientTest, WatchdogFiresWhenItsPhaseStalls) {
  struct Case {
    const char* fault;
    int64_t rate;
    std::chrono::milliseconds headers;
    std::chrono::milliseconds read;
    std::chrono::milliseconds total;
  };
  // The long total limits only stop a broken watchdog from hanging the test.
  const Case cases[] = {
      {"slowheaders:3000", 0, 200ms, 0ms, 3s},
      {"stall:1000", 0, 0ms, 200ms, 3s},
      {"", 20'000, 0ms, 0ms, 300ms},  // steady but far too slow for the whole limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " total " + std::to_string(c.total.count()));
    startMirror(content_, c.rate, c.fault);
    auto request = get(mirror_->url(), c.total);
    request.headersTimeout = c.headers;
    request.readTimeout = c.read;
    auto started = Clock::now();
    auto exchange = fetch(client_, request);
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(exchange.result);
    EXPECT_EQ(exchange.result.error().kind, ErrorKind::timeout);
    EXPECT_LT(elapsed, 2s);
  }
}

TEST_F(HttpClientTest, SlowButSteadyBodyDoesNotTripTheWatchdogs) {
  // A piece every 50 ms for about a second: eight pieces fit into each watchdog's limit, and the
  // whole transfer outlasts both limits together.
  const std::string content = content_.substr(0, 16'000);
  startMirror(content, 16'000);
  auto request = get(mirror_->url());
  request.headersTimeout = 400ms;
  request.readTimeout = 400ms;
  auto started = Clock::now();
  auto exchange = fetch(client_, request);
  ASSERT_TRUE(exchange.result) << exchange.result.error().message << " after "
                               << exchange.body.size() << " bytes in "
                               << (Clock::now() - started) / 1ms << " ms";
  EXPECT_TRUE(exchange.body == content);
}

TEST_F(HttpClientTest, StopEndsAStalledRequestPromptly) {
  mirror_->setFault("stall:1000");
  std::stop_source stop;
  std::atomic<bool> bytesArrived{false};
  Clock::time_point stoppedAt;
  std::jthread stopper([&] {
    test::waitFor([&] { return bytesArrived.load(); }, 2s);
    stoppedAt = Clock::now();
    stop.request_stop();
  });
  // Without a stop, only the (long) total limit would end this request.
  auto result =
      client_.send(get(mirror_->url(), 3s), stop.get_token(), {}, [&](std::span<const std::byte>) {
        bytesArrived = true;
        return true;
      });
  auto finished = Clock::now();
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::canceled);
  EXPECT_TRUE(bytesArrived);
  EXPECT_LT(finished - stoppedAt, 500ms);
}

TEST_F(HttpClientTest, StopBeforeStartSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  auto result = client_.send(get(mirror_->url()), stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::canceled);
  EXPECT_EQ(mirror_->requestCount(), 0);
}

// The mirror counts the connections it accepts.
TEST_F(HttpClientTest, ASessionKeepsItsConnectionFromOneRequestToTheNext) {
  HttpSession session(client_);
  auto request = get(mirror_->url());
  request.headers = {{"Range", "bytes=0-99999"}};
  for (int i = 0; i < 5; ++i) {
    std::string body;
    auto result = session.send(request, {}, {}, [&](std::span<const std::byte> piece) {
      body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    });
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_TRUE(body == content_.substr(0, 100'000));
  }
  EXPECT_EQ(mirror_->requestCount(), 5);
  EXPECT_EQ(mirror_->connectionCount(), 1);

  // A request ended before its body is over cannot leave its connection for the next one.
  ASSERT_TRUE(session.send(get(mirror_->url()), {}, {}, [](auto) { return false; }));
  ASSERT_TRUE(session.send(request, {}));
  EXPECT_EQ(mirror_->connectionCount(), 2);
}

TEST_F(HttpClientTest, ConnectionsLeftOpenServeTheNextSessionToTheSameServer) {
  ASSERT_TRUE(client_.send(get(mirror_->url()), {}));
  ASSERT_TRUE(client_.send(get(mirror_->url()), {}));
  EXPECT_EQ(mirror_->connectionCount(), 1);

  // Two sessions at once never share a connection: the second one's whole request runs while the
  // first one's body is still to come.
  HttpSession first(client_);
  HttpSession second(client_);
  Result<HttpResponse> inner = std::unexpected(Error{});
  auto outer = first.send(get(mirror_->url()), {}, [&](const HttpResponse&) {
    inner = second.send(get(mirror_->url()), {});
    return true;
  });
  ASSERT_TRUE(outer) << outer.error().detail;
  ASSERT_TRUE(inner) << inner.error().detail;
  EXPECT_EQ(mirror_->connectionCount(), 2);
}

TEST_F(HttpClientTest, ClosingIdleConnectionsMakesTheNextSessionConnectAgain) {
  if (test::runningUnderWine()) {
    GTEST_SKIP() << "Wine's WinHTTP keeps one pool of open connections for the whole process, "
                    "out of the client's reach";
  }
  ASSERT_TRUE(client_.send(get(mirror_->url()), {}));
  client_.closeIdle();
  ASSERT_TRUE(client_.send(get(mirror_->url()), {}));
  EXPECT_EQ(mirror_->connectionCount(), 2);
}

TEST_F(HttpClientTest, ARedirectIsAskedAgainEveryTimeButBothConnectionsStayOpen) {
  auto back = test::MirrorServer::start({.content = content_});
  ASSERT_TRUE(back) << back.error().message;
  mirror_->setFault("redirect:" + std::to_string(back->port()));
  HttpSession session(client_);
  for (int i = 1; i <= 3; ++i) {
    auto result = session.send(get(mirror_->url()), {});
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->status, 200);
    // Each request went to the front first and was sent on to a new signed address.
    EXPECT_EQ(result->effectiveUrl, back->url("/file?sig=" + std::to_string(i)));
  }
  EXPECT_EQ(back->requestCount(), 3);
  EXPECT_EQ(mirror_->connectionCount(), 1);
  EXPECT_EQ(back->connectionCount(), 1);
}

TEST(HttpClientTransportTest, FailuresCarryTheirKind) {
  auto closedPort = freeLocalPort();
  ASSERT_TRUE(closedPort);
  struct Case {
    std::string url;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(*closedPort) + "/file", ErrorKind::refused},
      // .invalid never resolves (RFC 6761), and resolvers answer that without the network.
      {"http://tavrin-test.invalid/file", ErrorKind::dns},
  };
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = client.send(get(c.url), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    EXPECT_FALSE(result.error().detail.empty());
  }
}

TEST_F(HttpClientTest, ProxyRuleDecidesTheRoute) {
  auto closedPort = freeLocalPort();
  ASSERT_TRUE(closedPort);
  const std::string mirrorProxy = mirror_->url("");
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(*closedPort);
  std::vector<std::string> asked;
  std::string proxy;
  HttpClient client([&](std::string_view url) {
    asked.emplace_back(url);
    return proxy;
  });

  // The mirror serves any absolute URL it is asked for, so it can stand in for a forwarding proxy:
  // a host that does not exist is reached through it.
  proxy = mirrorProxy;
  auto viaMirror = fetch(client, get("http://mirror.invalid/file"));
  ASSERT_TRUE(viaMirror.result) << viaMirror.result.error().detail;
  EXPECT_TRUE(viaMirror.body == content_);
  EXPECT_EQ(asked, std::vector<std::string>{"http://mirror.invalid/file"});

  struct Case {
    std::string proxy;
    std::string url;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"", "http://mirror.invalid/file", ErrorKind::dns},          // direct, not via a proxy
      {deadProxy, mirror_->url(), ErrorKind::proxy},               // proxy not listening
      {mirrorProxy, "https://mirror.invalid/", ErrorKind::proxy},  // tunnel refused (405)
      {"socks5://127.0.0.1:1", mirror_->url(), ErrorKind::proxy},  // a kind the client cannot use
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.url);
    // Wine's WinHTTP begins the TLS handshake whatever the proxy answered to CONNECT, and then
    // waits for an answer that never comes.
    if (c.url.starts_with("https:") && test::runningUnderWine()) continue;
    proxy = c.proxy;
    auto result = client.send(get(c.url), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
  }
}

}  // namespace
}  // namespace tavrin::sys
