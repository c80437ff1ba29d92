#include "app/lifecycle.hpp"

#include "sys/task_group.hpp"

namespace tavrin {

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

WatchdogVerdict watchdogVerdict(const WatchdogClocks& clocks, const WatchdogTimings& timings) {
  if (clocks.byeAt != 0 && clocks.lastPoll <= clocks.byeAt &&
      clocks.nowMs - clocks.byeAt >= timings.byeGrace.count()) {
    return WatchdogVerdict::pageSaidBye;
  }
  if (clocks.pageSeen && clocks.nowMs - clocks.lastPoll > timings.lostAfter.count()) {
    return WatchdogVerdict::pageLost;
  }
  if (!clocks.pageSeen && clocks.sinceWindowOpened > timings.neverSeenAfter) {
    return WatchdogVerdict::pageNeverSeen;
  }
  return WatchdogVerdict::keepRunning;
}

void runWatchdog(const Heartbeat& heartbeat, const std::function<bool()>& noWindow,
                 const std::function<void()>& shutdown, std::stop_token stop,
                 const WatchdogTimings& timings) {
  auto opened = std::chrono::steady_clock::now();
  while (sleepFor(timings.cycle, stop)) {
    if (noWindow()) continue;
    WatchdogClocks clocks;
    clocks.pageSeen = heartbeat.pageSeen.load() != 0;
    clocks.lastPoll = heartbeat.lastPoll.load();
    clocks.byeAt = heartbeat.byeAt.load();
    clocks.nowMs = wallClockMs();
    clocks.sinceWindowOpened = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - opened);
    if (watchdogVerdict(clocks, timings) != WatchdogVerdict::keepRunning) {
      shutdown();
      return;
    }
  }
}

}  // namespace tavrin
