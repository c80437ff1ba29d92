#pragma once
// When the program ends. The page in a browser window proves it is alive by polling the status;
// the watchdog ends the program once the page has said goodbye, has gone quiet, or never came.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace tavrin {

// The page's heartbeat: three single words so that every poll is one store each and the
// watchdog never takes a lock. A poll writes lastPoll before pageSeen; the watchdog reads them in
// the opposite order, so a set flag always comes with the stamp of a poll.
// The stamps are milliseconds of the awake clock (sys/clock.hpp): a clock jump or a night in
// standby must not look like a page that went quiet.
struct Heartbeat {
  std::atomic<int64_t> lastPoll{0};
  std::atomic<int32_t> pageSeen{0};
  std::atomic<int64_t> byeAt{0};  // the page's last goodbye; 0 = none

  void poll(int64_t nowMs) {
    lastPoll.store(nowMs);
    pageSeen.store(1);
  }
  void bye(int64_t nowMs) { byeAt.store(nowMs); }
};

enum class WatchdogVerdict { keepRunning, pageSaidBye, pageLost, pageNeverSeen };

struct WatchdogTimings {
  std::chrono::milliseconds cycle{1000};
  std::chrono::milliseconds byeGrace{3000};           // a reload polls again within this
  std::chrono::milliseconds lostAfter{20'000};        // no poll for longer: the browser is gone
  std::chrono::milliseconds neverSeenAfter{180'000};  // the page never loaded
};

// One look at the clocks, all on the awake clock.
struct WatchdogClocks {
  int64_t nowMs = 0;
  int64_t byeAt = 0;
  int64_t lastPoll = 0;
  bool pageSeen = false;
  std::chrono::milliseconds sinceWindowOpened{0};
};

// The rules in their order: goodbye without a later poll, lost page, page never seen.
WatchdogVerdict watchdogVerdict(const WatchdogClocks& clocks, const WatchdogTimings& timings = {});

// Checks once per cycle until a rule holds, then calls shutdown (which normally never returns)
// and ends. Skips every rule in a cycle where noWindow() is true. Ends early on a stop request.
void runWatchdog(const Heartbeat& heartbeat, const std::function<bool()>& noWindow,
                 const std::function<void()>& shutdown, std::stop_token stop,
                 const WatchdogTimings& timings = {});

}  // namespace tavrin
