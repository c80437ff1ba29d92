// Single-stream fetch, size probe and speed probe against one test mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "installer/fetch_parallel.hpp"
#include "installer/fetch_single.hpp"
#include "installer/mirrors.hpp"
#include "installer/short_error.hpp"
#include "tests/installer/install_fixture.hpp"
#include "tests/support/wine.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FetchTest : public ::testing::Test {
 protected:
  void startMirror(std::string content, std::string fault = {}, int64_t rate = 0) {
    auto started = test::MirrorServer::start(
        {.content = std::move(content), .rate = rate, .fault = std::move(fault)});
    ASSERT_TRUE(started) << started.error().message;
    mirror_.emplace(std::move(*started));
  }
  std::string url() const { return mirror_->url("/file"); }

  FetchContext context() {
    return FetchContext{
        .http = http_,
        .set =
            [this](const StatusChange& change) {
              std::lock_guard lock(mu_);
              change(status_);
              history_.push_back(status_);
            },
        .timings = test::shortFetchTimings(),
    };
  }
  DownloadStatus status() {
    std::lock_guard lock(mu_);
    return status_;
  }

  const std::string content_ = test::randomBytes(300'000, 3);
  std::optional<test::MirrorServer> mirror_;
  sys::HttpClient http_;
  std::mutex mu_;
  DownloadStatus status_;
  std::vector<DownloadStatus> history_;
};

std::string text(const Package& package) {
  return std::string(reinterpret_cast<const char*>(package.data()), package.size());
}

TEST_F(FetchTest, SingleStreamReturnsTheBodyAndReportsProgress) {
  startMirror(content_, {}, 2 << 20);
  auto package = fetchSingle(context(), {}, url());
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(text(*package), content_);
  auto last = status();
  EXPECT_EQ(last.total, 300'000);
  EXPECT_EQ(last.got, 300'000);
  EXPECT_DOUBLE_EQ(last.pct, 97);
  EXPECT_GT(last.speed, 0);  // ~150 ms at 2 MiB/s: several speed windows
}

TEST_F(FetchTest, SingleStreamWithoutDeclaredLengthTakesTheBodyAsItEnds) {
  startMirror(content_, "nolength");
  auto package = fetchSingle(context(), {}, url());
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(text(*package), content_);
  for (const auto& s : history_) {
    EXPECT_EQ(s.total, -1);
    EXPECT_EQ(s.pct, 0);
  }
}

TEST_F(FetchTest, SingleStreamFailures) {
  struct Case {
    const char* fault;
    std::string message;  // the error's text, or its short form when it is a transport error
    bool viaShortErr;
  };
  const Case cases[] = {
      {"status:404", "HTTP 404", false},
      {"short:299999", "下载不完整", false},  // closed in order one byte short
      {"reset:100000", "连接被重置", true},   // a broken connection is no short body

      {"slowheaders:3000", "超时", true},  // headers watchdog
      {"stall:1000", "超时", true},        // read watchdog
  };
  startMirror(content_);
  for (const auto& c : cases) {
    mirror_->setFault(c.fault);
    auto fetchContext = context();
    fetchContext.timings.headersWatchdog = 300ms;
    fetchContext.timings.readWatchdog = 300ms;
    auto package = fetchSingle(fetchContext, {}, url());
    ASSERT_FALSE(package) << c.fault;
    const std::string message = c.viaShortErr ? shortErr(package.error()) : package.error().message;
    // Wine's WinHTTP takes a reset it meets while waiting for data for the end of the body.
    if (std::string_view(c.fault).starts_with("reset") && test::runningUnderWine() &&
        message == "下载不完整") {
      continue;
    }
    EXPECT_EQ(message, c.message) << c.fault;
  }
}

TEST_F(FetchTest, SingleStreamRefusesAPackageBeyondTheBound) {
  startMirror(content_);
  for (const char* fault : {"", "nolength"}) {
    mirror_->setFault(fault);
    auto bounded = context();
    bounded.maxBytes = 100'000;
    auto package = fetchSingle(bounded, {}, url());
    ASSERT_FALSE(package) << fault;
    EXPECT_EQ(package.error().message, tooLargeError(100'000).message) << fault;
  }
}

TEST_F(FetchTest, ParallelRefusesAMirrorDeclaringMoreThanTheBound) {
  startMirror(content_);
  auto bounded = context();
  bounded.maxBytes = 100'000;
  const std::vector<Mirror> mirrors = {{.id = "m", .name = "m", .prefix = url()}};
  auto package = fetchParallel(bounded, {}, mirrors, [](const Mirror& m) { return m.prefix; });
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "没有支持分块下载的镜像");
  EXPECT_EQ(mirror_->requestCount(), 1);  // the size probe; no chunk was asked for

  auto whole = fetchParallel(context(), {}, mirrors, [](const Mirror& m) { return m.prefix; });
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(text(*whole), content_);
}

TEST_F(FetchTest, SingleStreamEndsAtOnceWhenCancelled) {
  startMirror(content_, "stall:1000");
  std::stop_source stop;
  // Cancelled while the body stalls, not before the request went out.
  std::jthread canceller([&] {
    test::waitFor([&] { return mirror_->requestCount() == 1; }, 3s);
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto slowWatchdogs = context();
  slowWatchdogs.timings.readWatchdog = 60s;
  auto package = fetchSingle(slowWatchdogs, stop.get_token(), url());
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().kind, ErrorKind::canceled);
}

TEST_F(FetchTest, SingleStreamSpeedLeavesOutTheWaitForTheHeaders) {
  // Headers after 600 ms, then 200 KiB at 1 MiB/s. A speed window opened before the request would
  // hold the wait: its first sample would come to at most 64 KiB / 0.6 s, about 0.1 MiB/s.
  const int64_t rate = 1 << 20;
  startMirror(test::randomBytes(200 << 10, 6), "slowheaders:600", rate);
  ASSERT_TRUE(fetchSingle(context(), {}, url()));
  auto firstSpeed = std::ranges::find_if(history_, [](const auto& s) { return s.speed > 0; });
  ASSERT_NE(firstSpeed, history_.end());
  EXPECT_GT(firstSpeed->speed, rate / 3) << firstSpeed->speed;
}

TEST_F(FetchTest, SlowModePausesAfterEveryRead) {
  // 256 KiB arrive in at least four pieces (the client hands over at most 64 KiB at a time), so
  // four pauses at least.
  startMirror(test::randomBytes(262'144, 4));
  auto slow = context();
  slow.slow = true;
  slow.timings.slowPause = 50ms;
  const auto started = Clock::now();
  ASSERT_TRUE(fetchSingle(slow, {}, url()));
  EXPECT_GE(Clock::now() - started, 200ms);
}

TEST_F(FetchTest, SizeProbeReadsTheTotalOfTheRange) {
  startMirror(content_);
  struct Case {
    const char* fault;
    Result<int64_t> size;
  };
  const Case cases[] = {
      {"", 300'000},
      {"badrange:777", 777},
      {"full200", std::unexpected(Error::user("不支持分块（HTTP 200）"))},
      {"status:404", std::unexpected(Error::user("不支持分块（HTTP 404）"))},
  };
  for (const auto& c : cases) {
    mirror_->setFault(c.fault);
    auto size = probeSize(context(), {}, url());
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.fault;
    if (size) {
      EXPECT_EQ(*size, *c.size) << c.fault;
    } else {
      EXPECT_EQ(size.error().message, c.size.error().message) << c.fault;
    }
  }
}

TEST_F(FetchTest, SpeedProbeOutcomes) {
  // Every answer comes this late, so a measured time must include it.
  constexpr auto latency = 40ms;
  auto started =
      test::MirrorServer::start({.content = test::randomBytes(3 << 20, 5), .latency = latency});
  ASSERT_TRUE(started) << started.error().message;
  mirror_.emplace(std::move(*started));
  struct Case {
    const char* fault;
    std::string state;
    std::string err;
  };
  const Case cases[] = {
      {"", "ok", ""},
      {"full200", "ok", ""},       // measured on its first MiB only
      {"stall:200000", "ok", ""},  // cut short by the deadline, still measured
      {"status:404", "fail", "HTTP 404"},
  };
  for (const auto& c : cases) {
    mirror_->setFault(c.fault);
    auto probe = probeOne(http_, {}, url(), {.deadline = 500ms});
    EXPECT_EQ(probe.state, c.state) << c.fault;
    EXPECT_EQ(probe.err, c.err) << c.fault;
    if (probe.state == "ok") {
      EXPECT_GT(probe.kbps, 0) << c.fault;
      EXPECT_GE(probe.ms, latency.count()) << c.fault;
    } else {
      EXPECT_EQ(probe.ms, 0) << c.fault;
      EXPECT_EQ(probe.kbps, 0) << c.fault;
    }
  }
  auto refused = probeOne(http_, {}, "http://127.0.0.1:9/file", {.deadline = 500ms});
  EXPECT_EQ(refused.state, "fail");
  EXPECT_EQ(refused.err, "连接被拒绝");
}

TEST_F(FetchTest, SpeedProbeLearnsThePackageSizeFromARangeAnswer) {
  startMirror(test::randomBytes(3 << 20, 5));
  struct Case {
    const char* fault;
    int64_t size;
  };
  const Case cases[] = {{"", 3 << 20}, {"badrange:777", 777}, {"full200", 0}};
  for (const auto& c : cases) {
    mirror_->setFault(c.fault);
    auto probe = probeOne(http_, {}, url(), {.deadline = 3s});
    EXPECT_EQ(probe.state, "ok") << c.fault;
    EXPECT_EQ(probe.size, c.size) << c.fault;
  }
}

TEST_F(FetchTest, AProbeStoppedWhileItReadsSaysSoInChinese) {
  // The headers arrive, then no body: the probe is stopped while it waits for bytes.
  startMirror(content_, "stall:0");
  std::stop_source stop;
  std::jthread canceller([&] {
    test::waitFor([&] { return mirror_->requestCount() == 1; }, 3s);
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto probe = probeOne(http_, stop.get_token(), url(), {.deadline = 10s});
  EXPECT_EQ(probe.state, "fail");
  EXPECT_EQ(probe.err, "已取消");
}

// Connections are counted by the mirrors themselves. Second fetches are put out of reach, so
// every chunk is fetched exactly once and no transfer is cut short.
class ParallelConnectionsTest : public FetchTest {
 protected:
  FetchContext patientContext() {
    auto patient = context();
    test::fetchEveryChunkOnce(patient.timings);
    patient.timings.chunkWatchdog = 20s;
    return patient;
  }
  std::unique_ptr<test::MirrorServer> start(std::string fault = {}) {
    auto started = test::MirrorServer::start(
        {.content = package_, .rate = 8 << 20, .fault = std::move(fault)});
    EXPECT_TRUE(started) << started.error().message;
    return started ? std::make_unique<test::MirrorServer>(std::move(*started)) : nullptr;
  }

  const std::string package_ = test::randomBytes(13 << 20, 9);  // thirteen chunks
};

TEST_F(ParallelConnectionsTest, EveryWorkerKeepsOneConnectionAndTheFirstTakesTheSizeRequests) {
  std::vector<std::unique_ptr<test::MirrorServer>> servers;
  std::vector<Mirror> mirrors;
  for (int i = 0; i < 3; ++i) {
    servers.push_back(start());
    ASSERT_TRUE(servers.back());
    mirrors.push_back({.id = std::to_string(i),
                       .name = std::to_string(i),
                       .prefix = servers.back()->url("/file")});
  }
  auto package =
      fetchParallel(patientContext(), {}, mirrors, [](const Mirror& m) { return m.prefix; });
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(text(*package), package_);
  // Three, two and one workers; the size request's connection is the first worker's.
  const int workers[] = {3, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(servers[i]->requestCount(), 2) << "mirror " << i;
    EXPECT_LE(servers[i]->connectionCount(), workers[i]) << "mirror " << i;
  }
}

// A request that throws (a chunk buffer that cannot be had, say) is the failure of its size
// request or its worker, never the end of the program: the download goes on with the mirror left,
// or fails cleanly when there is none.
TEST_F(ParallelConnectionsTest, ARequestThatThrowsFailsOnlyItsOwnWork) {
  struct Case {
    const char* name;
    bool withGoodMirror;
    int throwAfter;  // requests to the failing mirror that go through first
    const char* error;
  };
  const Case cases[] = {
      {"its size request", true, 0, nullptr},
      {"its workers' requests", true, 1, nullptr},
      {"every worker of the only mirror", false, 1, "所有连接都失败了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing = start();
    ASSERT_TRUE(failing);
    const std::string failingUrl = failing->url("/file");
    std::atomic<int> calls{0};
    // The client asks its proxy rule first thing for every request, on the requesting thread.
    sys::HttpClient throwing([&](std::string_view url) -> std::string {
      if (url == failingUrl && calls++ >= c.throwAfter) throw std::bad_alloc();
      return {};
    });
    std::unique_ptr<test::MirrorServer> good;
    std::vector<Mirror> mirrors = {{.id = "f", .name = "f", .prefix = failingUrl}};
    if (c.withGoodMirror) {
      good = start();
      ASSERT_TRUE(good);
      mirrors.push_back({.id = "g", .name = "g", .prefix = good->url("/file")});
    }
    FetchContext context = patientContext();
    FetchContext throwingContext{.http = throwing, .set = context.set, .timings = context.timings};
    auto package =
        fetchParallel(throwingContext, {}, mirrors, [](const Mirror& m) { return m.prefix; });
    if (c.error) {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error().message, c.error);
    } else {
      ASSERT_TRUE(package) << package.error().message;
      EXPECT_EQ(text(*package), package_);
    }
    EXPECT_GT(calls.load(), c.throwAfter);  // it did throw
  }
}

// A mirror far slower than the others: its runs are taken over from their ends and the chunks
// it is on are finished by their tails from the fast one, so the package still arrives whole and
// in order, bytes from both put together.
TEST_F(FetchTest, ParallelPutsTogetherChunksFinishedByAFasterMirror) {
  const std::string package = test::randomBytes(6 << 20, 11);
  auto fast = test::MirrorServer::start({.content = package, .rate = 8 << 20});
  auto slow = test::MirrorServer::start({.content = package, .rate = 256 << 10});
  ASSERT_TRUE(fast && slow);
  const std::vector<Mirror> mirrors = {{.id = "f", .name = "f", .prefix = fast->url("/file")},
                                       {.id = "s", .name = "s", .prefix = slow->url("/file")}};
  auto got = fetchParallel(context(), {}, mirrors, [](const Mirror& m) { return m.prefix; });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(text(*got) == package);
}

TEST_F(ParallelConnectionsTest, ARedirectIsFollowedAfreshEachTimeOverConnectionsKeptOpen) {
  // Every request to the front is sent on to a fresh signed address on the back, as the code
  // host does with its release downloads.
  auto back = start();
  ASSERT_TRUE(back);
  auto front = start("redirect:" + std::to_string(back->port()));
  ASSERT_TRUE(front);
  const std::vector<Mirror> mirrors = {{.id = "f", .name = "f", .prefix = front->url("/file")}};
  auto package =
      fetchParallel(patientContext(), {}, mirrors, [](const Mirror& m) { return m.prefix; });
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(text(*package), package_);
  // The size request and at least one request per worker, each asked at the front first.
  EXPECT_GE(front->requestCount(), 5);
  EXPECT_EQ(back->requestCount(), front->requestCount());
  EXPECT_LE(front->connectionCount(), 4);
  EXPECT_LE(back->connectionCount(), 4);
}

}  // namespace
}  // namespace tavrin
