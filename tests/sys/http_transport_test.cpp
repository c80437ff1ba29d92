#include "sys/http_transport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

TEST(HttpTransportTest, RedirectTargetIsReadAgainstTheUrlThatAnswered) {
  struct Case {
    const char* base;
    const char* location;
    const char* target;
  };
  const Case cases[] = {
      {"http://a.example:8080/dl/file?x=1", "https://b.example/f?sig=2",
       "https://b.example/f?sig=2"},
      {"https://a.example/dl/file", "//cdn.example/f", "https://cdn.example/f"},
      {"http://a.example:8080/dl/file?x=1#top", "/other", "http://a.example:8080/other"},
      {"http://a.example/dl/file?x=1", "next.zip", "http://a.example/dl/next.zip"},
      {"http://a.example", "next.zip", "http://a.example/next.zip"},
      {"http://a.example/dl/file?x=1", "?x=2", "http://a.example/dl/file?x=2"},
      // A query that holds a slash or a scheme-like word does not make the reference absolute.
      {"http://a.example/dl/file", "get?u=http://x/y", "http://a.example/dl/get?u=http://x/y"},
      {"http://a.example/dl/file?next=/a/b", "c", "http://a.example/dl/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(resolveLocation(c.base, c.location), c.target);
  }
}

TEST(HttpTransportTest, RedirectsNeverFallBackToPlainHttpOnceHttpsWasUsed) {
  struct Case {
    const char* first;
    std::vector<const char*> hops;
    int refusedAt;  // index of the hop refused, -1 when all are followed
  };
  const Case cases[] = {
      {"https://a.example/f", {"https://b.example/f", "https://c.example/f"}, -1},
      {"https://a.example/f", {"http://b.example/f"}, 0},
      {"HTTPS://a.example/f", {"http://a.example/f"}, 0},
      {"https://a.example/f", {"https://b.example/f", "http://c.example/f"}, 1},
      {"https://a.example/f", {"HTTPS://b.example/f"}, -1},
      // A plain start may move to https, and then stays there.
      {"http://a.example/f", {"http://b.example/f", "https://c.example/f"}, -1},
      {"http://a.example/f", {"https://b.example/f", "http://c.example/f"}, 1},
      // A scheme that only looks like https is not.
      {"https://a.example/f", {"httpsx://b.example/f"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    RedirectRule rule(c.first);
    int refused = -1;
    for (std::size_t i = 0; i < c.hops.size() && refused < 0; ++i) {
      if (!rule.follow(c.hops[i])) refused = static_cast<int>(i);
    }
    EXPECT_EQ(refused, c.refusedAt);
  }
}

TEST(HttpTransportTest, WatchdogsFollowThePhaseOfTheExchange) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  const auto progress = start + 5s;
  HttpRequest request;
  EXPECT_EQ(nextHttpDeadline(request, start, false, start).what, nullptr);

  request.headersTimeout = 2s;
  request.readTimeout = 3s;
  auto waiting = nextHttpDeadline(request, start, false, start);
  EXPECT_EQ(waiting.at, start + 2s);
  EXPECT_STREQ(waiting.what, "no response headers in time");
  // Once the headers are in, only the read watchdog counts, from the latest progress.
  auto reading = nextHttpDeadline(request, start, true, progress);
  EXPECT_EQ(reading.at, progress + 3s);
  EXPECT_STREQ(reading.what, "no data from the server in time");
  // The total limit wins whenever it comes first.
  request.totalTimeout = 6s;
  auto total = nextHttpDeadline(request, start, true, progress);
  EXPECT_EQ(total.at, start + 6s);
  EXPECT_STREQ(total.what, "request not finished in time");
}

TEST(HttpTransportTest, ConnectionsAreKeyedByOriginAndProxy) {
  EXPECT_EQ(httpOriginOf("HTTPS://Mirror.Example:443/a/b?c", ""),
            "https://mirror.example:443 via ");
  EXPECT_EQ(httpOriginOf("http://h.example?q", "http://p:1"), "http://h.example via http://p:1");
  EXPECT_NE(httpOriginOf("http://h.example/", ""), httpOriginOf("http://h.example/", "http://p:1"));
}

}  // namespace
}  // namespace tavrin::sys
