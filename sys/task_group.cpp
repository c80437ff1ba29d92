#include "sys/task_group.hpp"

#include <condition_variable>

namespace tavrin {

bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->finished->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  Entry& entry = tasks_.emplace_back();
  entry.thread =
      std::jthread([task = std::move(task), done = entry.finished](std::stop_token stop) {
        task(stop);
        done->store(true);
      });
  // `finished` is destroyed after `lock` (reverse order), so the joins run unlocked; those
  // threads have already ended anyway.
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
