// The download mirror's faults other tests build on: if one of them quietly did nothing, a
// downloader test relying on it would pass for the wrong reason.

#include "tests/support/mirror_server_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sys/http_client.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// Sends real HTTP requests to a MirrorServer and compares what the client receives with the fault
// that was set. The fixture starts a fresh server for each of its tests, with 1000 'a' followed by
// 1000 'b', so a body shows which offsets it came from. fetch() makes one request with its own
// client and folds the outcome into an Answer: a failure sets error and leaves status at 0, while
// body keeps whatever arrived either way. Tests about connections and timing use HttpSession
// instead, because they need a connection to outlive a request.
struct Answer {
  int status = 0;
  std::optional<std::string> contentRange;
  std::string body;
  std::optional<ErrorKind> error;
};

Answer fetch(const MirrorServer& mirror, const std::string& range) {
  sys::HttpRequest request;
  request.url = mirror.url();
  if (!range.empty()) request.headers = {{"Range", range}};
  // Kept far below the total limit so that a stalled body ends the request soon.
  request.readTimeout = 200ms;
  request.totalTimeout = 3s;
  Answer answer;
  sys::HttpClient client;
  auto result = client.send(request, {}, {}, [&](std::span<const std::byte> piece) {
    answer.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  if (!result) {
    answer.error = result.error().kind;
    return answer;
  }
  answer.status = result->status;
  answer.contentRange = result->header("Content-Range");
  return answer;
}

class MirrorServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may dereference mirror_
  // unchecked.
  void SetUp() override {
    MirrorOptions options;
    options.content = content_;
    auto started = MirrorServer::start(options);
    ASSERT_TRUE(started) << started.error().message;
    mirror_.emplace(std::move(*started));
  }

  const std::string content_ = std::string(1000, 'a') + std::string(1000, 'b');
  std::optional<MirrorServer> mirror_;
};

TEST_F(MirrorServerTest, FaultShapesTheAnswerToARangeRequest) {
  struct Case {
    const char* fault;
    const char* range;
    int status;
    std::optional<std::string> contentRange;
    std::string body;
  };
  // Range ends are inclusive: 995-1004 is ten bytes, five on each side of the change at offset
  // 1000. The last offset is 1999, so a range from 2000 gets 416.
  const Case cases[] = {
      {"", "bytes=995-1004", 206, "bytes 995-1004/2000", "aaaaabbbbb"},
      {"", "bytes=2000-", 416, "bytes */2000", ""},
      {"full200", "bytes=995-1004", 200, std::nullopt, content_},
      {"badrange:999", "bytes=0-1", 206, "bytes 0-1/999", "aa"},
      {"status:503", "bytes=0-1", 503, std::nullopt, "status 503\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.range);
    mirror_->setFault(c.fault);
    auto answer = fetch(*mirror_, c.range);
    // A status such as 416 or 503 is still an answer; error stands for a transfer that failed.
    ASSERT_FALSE(answer.error);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.contentRange, c.contentRange);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(MirrorServerTest, StallFirstStallsOnlyTheFirstRequestAfterItIsSet) {
  mirror_->setFault("stallfirst:100");
  auto first = fetch(*mirror_, "");
  EXPECT_EQ(first.error, ErrorKind::timeout);
  EXPECT_EQ(first.body.size(), 100u);
  EXPECT_EQ(fetch(*mirror_, "").body, content_);

  // Setting the fault again arms it again.
  mirror_->setFault("");
  EXPECT_EQ(fetch(*mirror_, "").body, content_);
  mirror_->setFault("stallfirst:100");
  EXPECT_EQ(fetch(*mirror_, "").error, ErrorKind::timeout);
  // Stalled requests count too: two stalled and two whole.
  EXPECT_EQ(mirror_->requestCount(), 4);
}

TEST_F(MirrorServerTest, ShortAndRedirectFaults) {
  mirror_->setFault("short:10");
  auto cut = fetch(*mirror_, "bytes=0-99");
  EXPECT_EQ(cut.error, ErrorKind::truncated);
  EXPECT_EQ(cut.body, std::string(10, 'a'));

  auto back = MirrorServer::start({.content = "elsewhere"});
  ASSERT_TRUE(back) << back.error().message;
  mirror_->setFault("redirect:" + std::to_string(back->port()));
  sys::HttpRequest request;
  request.url = mirror_->url();
  // Keeps the 302 itself visible; the fetch at the end leaves this at its default and arrives at
  // the other server's body.
  request.followRedirects = false;
  auto redirect = sys::HttpClient().send(request, {});
  ASSERT_TRUE(redirect) << redirect.error().detail;
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->header("Location"), back->url("/file?sig=2"));
  EXPECT_EQ(fetch(*mirror_, "").body, "elsewhere");
}

TEST_F(MirrorServerTest, CountsRequestsAndConnections) {
  EXPECT_EQ(mirror_->connectionCount(), 0);
  sys::HttpClient client;
  sys::HttpSession session(client);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(session.send({.url = mirror_->url()}, {}));
  // A second session whose request runs while the first one's body is still to come needs a
  // connection of its own.
  sys::HttpSession other(client);
  bool otherSent = false;
  ASSERT_TRUE(session.send({.url = mirror_->url()}, {}, [&](const sys::HttpResponse&) {
    otherSent = other.send({.url = mirror_->url()}, {}).has_value();
    return true;
  }));
  EXPECT_TRUE(otherSent);
  // Two from the loop, the outer one and the nested one. The first session sends three of them
  // over one connection.
  EXPECT_EQ(mirror_->requestCount(), 4);
  EXPECT_EQ(mirror_->connectionCount(), 2);
}

TEST(MirrorServerDistance, RepliesComeNoSoonerThanTheRoundTripAndTheHandshakes) {
  auto mirror = MirrorServer::start({.content = "x", .latency = 100ms, .handshake = 300ms});
  ASSERT_TRUE(mirror) << mirror.error().message;
  sys::HttpClient client;
  sys::HttpSession session(client);
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  ASSERT_TRUE(session.send({.url = mirror->url()}, {}));
  // Only lower bounds are checked, so a slow machine cannot fail the test.
  EXPECT_GE(Clock::now() - started, 300ms);  // a new connection
  started = Clock::now();
  ASSERT_TRUE(session.send({.url = mirror->url()}, {}));
  EXPECT_GE(Clock::now() - started, 100ms);  // the round trip alone
  EXPECT_EQ(mirror->connectionCount(), 1);
}

TEST_F(MirrorServerTest, AFaultCanBeLimitedToSomeRequests) {
  mirror_->setFault("status:404@2,full200@3-4,status:503@6+");
  // Requests 1 and 5 match no clause and get the normal 206; 6+ covers both 6 and 7.
  const int expected[] = {206, 404, 200, 200, 206, 503, 503};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fetch(*mirror_, "bytes=0-9").status, expected[i]) << "request " << i + 1;
  }
}

}  // namespace
}  // namespace tavrin::test
