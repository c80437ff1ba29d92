/*
 * Makes a one-shot deadline check on a separate thread, and reduces the end of the window's run to
 * a Result.
 */
#include "winhost/readiness.hpp"

#include <system_error>

#include "sys/task_group.hpp"

namespace tavrin {

Result<ReadinessTimer> ReadinessTimer::start(std::chrono::milliseconds limit,
                                             std::function<bool()> ready,
                                             std::function<void()> late) {
  try {
    return ReadinessTimer(std::jthread(
        [limit, ready = std::move(ready), late = std::move(late)](std::stop_token stop) {
          // When sleepFor gives false, && skips ready() as well as late(); ready() is asked once
          // after the wait, not polled.
          if (sleepFor(limit, stop) && !ready()) late();
        }));
  } catch (const std::system_error& error) {
    return std::unexpected(noThreadError(error.what()));
  }
}

Result<void> nativeWindowOutcome(bool pageShown, const std::string& failure) {
  if (pageShown) return {};
  return std::unexpected(Error::user(failure.empty() ? "WebView2 没有按时准备好" : failure));
}

}  // namespace tavrin
