/*
 * Tests when the watchdog ends the program, first as a pure verdict on fixed clock values, then as
 * a running loop with timings of milliseconds. The loop tests share a fixture whose atomics are
 * touched by both the watchdog thread and the test thread. They start the loop, steer it through
 * the heartbeat or the switch, and wait for the shutdown count to reach one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/lifecycle.hpp"
#include "sys/clock.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(WatchdogVerdict, FollowsItsThreeRulesInOrder) {
  constexpr int64_t now = 1'000'000'000;
  struct Case {
    const char* name;
    WatchdogClocks clocks;
    WatchdogVerdict verdict;
  };
  // The clocks are positional: now, last goodbye, last poll, page seen, time open. A goodbye of 0
  // means there was none. The goodbye limit is inclusive (3000 ms fires), while the other two are
  // exclusive: 20000 ms and 180 s still keep running.
  const Case cases[] = {
      {"fresh start", {now, 0, 0, false, 0ms}, WatchdogVerdict::keepRunning},
      {"polling", {now, 0, now - 1500, true, 60s}, WatchdogVerdict::keepRunning},
      {"bye 2999 ms ago", {now, now - 2999, now - 4000, true, 60s}, WatchdogVerdict::keepRunning},
      {"bye 3000 ms ago", {now, now - 3000, now - 4000, true, 60s}, WatchdogVerdict::pageSaidBye},
      {"bye and poll at the same ms",
       {now, now - 3000, now - 3000, true, 60s},
       WatchdogVerdict::pageSaidBye},
      {"reload: a poll after the bye",
       {now, now - 5000, now - 4999, true, 60s},
       WatchdogVerdict::keepRunning},
      {"last poll 20000 ms ago", {now, 0, now - 20'000, true, 60s}, WatchdogVerdict::keepRunning},
      {"last poll 20001 ms ago", {now, 0, now - 20'001, true, 60s}, WatchdogVerdict::pageLost},
      {"reloaded page lost later",
       {now, now - 30'000, now - 25'000, true, 60s},
       WatchdogVerdict::pageLost},
      {"bye beats lost",
       {now, now - 25'000, now - 30'000, true, 60s},
       WatchdogVerdict::pageSaidBye},
      {"never seen for 180 s", {now, 0, 0, false, 180s}, WatchdogVerdict::keepRunning},
      {"never seen for 180.001 s", {now, 0, 0, false, 180'001ms}, WatchdogVerdict::pageNeverSeen},
      {"seen once, window long open", {now, 0, now - 100, true, 1h}, WatchdogVerdict::keepRunning},
      {"bye without any poll", {now, now - 3000, 0, false, 10s}, WatchdogVerdict::pageSaidBye},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchdogVerdict(c.clocks), c.verdict) << c.name;
  }
}

class WatchdogLoop : public ::testing::Test {
 protected:
  WatchdogTimings fast{.cycle = 5ms, .byeGrace = 30ms, .lostAfter = 200ms, .neverSeenAfter = 60ms};
  Heartbeat heartbeat;
  std::atomic<bool> noWindow{false};
  std::atomic<int> cycles{0};  // every cycle asks for the switch once, after its sleep
  std::atomic<int> shutdowns{0};

  // The returned jthread requests stop and joins when the test's local goes out of scope. That
  // happens before the fixture's members die, which the thread uses through `this`.
  std::jthread start() {
    return std::jthread([this](std::stop_token stop) {
      runWatchdog(
          heartbeat,
          [this] {
            ++cycles;
            return noWindow.load();
          },
          [this] { ++shutdowns; }, stop, fast);
    });
  }
};

TEST_F(WatchdogLoop, EndsTheProgramWhenThePageNeverCame) {
  auto loop = start();
  EXPECT_TRUE(test::waitFor([&] { return shutdowns.load() == 1; }));
}

TEST_F(WatchdogLoop, KeepsRunningWhileTheNoWindowSwitchIsSet) {
  noWindow = true;
  auto loop = start();
  // 30 cycles of 5 ms: well past every rule's limit, however slow the machine.
  ASSERT_TRUE(test::waitFor([&] { return cycles.load() >= 30; }));
  EXPECT_EQ(shutdowns.load(), 0);
  // Clearing the switch on the same running loop shows that only the switch was holding the
  // shutdown back.
  noWindow = false;
  EXPECT_TRUE(test::waitFor([&] { return shutdowns.load() == 1; }));
}

TEST_F(WatchdogLoop, EndsAfterTheGoodbye) {
  // The poll has to come before the goodbye, because a later poll counts as a reload and cancels
  // it. Equal stamps still count as a goodbye.
  heartbeat.poll(sys::awakeMilliseconds());
  auto loop = start();
  heartbeat.bye(sys::awakeMilliseconds());
  EXPECT_TRUE(test::waitFor([&] { return shutdowns.load() == 1; }));
}

}  // namespace
}  // namespace tavrin
