#pragma once
// When the program's own window counts as working: the view must be showing the page within a
// time limit, otherwise the window goes and the browser window takes over.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sys/error.hpp"

namespace tavrin {

// Waits on a task of its own; when the time is up and ready() is still false it calls late()
// once, from that task. Destroying the timer stops the wait and joins the task, so late() never
// runs afterwards.
class ReadinessTimer {
 public:
  // Errors when no thread can be had ("开不了后台任务").
  [[nodiscard]] static Result<ReadinessTimer> start(std::chrono::milliseconds limit,
                                                    std::function<bool()> ready,
                                                    std::function<void()> late);

  ReadinessTimer(ReadinessTimer&&) noexcept = default;
  ReadinessTimer& operator=(ReadinessTimer&&) noexcept = default;

 private:
  explicit ReadinessTimer(std::jthread thread) : thread_(std::move(thread)) {}
  std::jthread thread_;
};

// What the window's run comes to once its message loop has ended: success when the page was
// shown (the user closed a working window), else the first failure a step reported or, when
// none did, the time-out text (also the text for a window closed before it was ready).
[[nodiscard]] Result<void> nativeWindowOutcome(bool pageShown, const std::string& failure);

}  // namespace tavrin
