#pragma once
// A set of tasks owned by one component: each task is a std::jthread, and destroying the group
// asks every task to stop and waits for it. Finished tasks are reaped when new ones start, so a
// long-lived group does not grow.
//
// Thread safety: spawn() may be called from any thread, also from inside a task of the group.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavrin {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { stopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(std::function<void(std::stop_token)> task);

  // Asks every task to stop and waits for all of them. Tasks spawned meanwhile are waited for too.
  void stopAndJoin();

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Entry> tasks_;
};

}  // namespace tavrin
