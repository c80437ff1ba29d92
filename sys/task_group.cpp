#include "sys/task_group.hpp"

#include <condition_variable>
#include <iostream>
#include <system_error>

namespace tavrin {

bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

Result<void> TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  // Destroyed after `lock` (reverse order), so the joins run unlocked; those threads have already
  // ended anyway.
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->finished->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  Entry entry;
  try {
    entry.thread =
        std::jthread([task = std::move(task), done = entry.finished](std::stop_token stop) {
          try {
            task(stop);
          } catch (...) {
            std::cerr << "background task failed: " << currentExceptionText() << std::endl;
          }
          done->store(true);
        });
  } catch (const std::system_error& error) {
    return std::unexpected(noThreadError(error.what()));
  }
  tasks_.push_back(std::move(entry));
  return {};
}

void TaskGroup::stopAndJoin() {
  for (;;) {
    std::list<Entry> taken;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      taken.swap(tasks_);
    }
    for (auto& entry : taken) entry.thread.request_stop();
    // Joined without the lock held, so a task that spawns another while ending cannot deadlock.
    taken.clear();
  }
}

}  // namespace tavrin
