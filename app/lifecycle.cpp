/*
 * Notices when the page in the browser is gone and ends the program. Each cycle runWatchdog copies
 * the heartbeat's atomics into a plain snapshot, and watchdogVerdict judges that snapshot without
 * reading a clock itself. The first verdict other than keepRunning calls shutdown once and ends
 * the loop.
 */
#include "app/lifecycle.hpp"

#include "sys/clock.hpp"
#include "sys/task_group.hpp"

namespace tavrin {

WatchdogVerdict watchdogVerdict(const WatchdogClocks& clocks, const WatchdogTimings& timings) {
  // A poll stamped after byeAt cancels the goodbye. With byeAt 5000 and the default grace, nowMs
  // 8000 ends the program, but not if a poll came at 5400.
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
  const int64_t opened = sys::awakeMilliseconds();
  while (sleepFor(timings.cycle, stop)) {
    if (noWindow()) continue;
    WatchdogClocks clocks;
    clocks.pageSeen = heartbeat.pageSeen.load() != 0;
    clocks.lastPoll = heartbeat.lastPoll.load();
    clocks.byeAt = heartbeat.byeAt.load();
    // Read after the stamps, so a poll landing in between cannot make lastPoll later than nowMs.
    clocks.nowMs = sys::awakeMilliseconds();
    clocks.sinceWindowOpened = std::chrono::milliseconds(clocks.nowMs - opened);
    if (watchdogVerdict(clocks, timings) != WatchdogVerdict::keepRunning) {
      shutdown();
      return;
    }
  }
}

}  // namespace tavrin
