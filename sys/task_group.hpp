#pragma once
// A set of tasks owned by one component: each task is a std::jthread, and destroying the group
// asks every task to stop and waits for it. Finished tasks are reaped when new ones start, so a
// long-lived group does not grow.
//
// Thread safety: spawn() may be called from any thread, also from inside a task of the group.
//
// A task turns its own failures into the error its user sees; an exception that still escapes it
// is caught here and written to the standard error stream, so a task can never end the program.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "sys/error.hpp"

namespace tavrin {


// Sleeps for the duration unless a stop is requested first. True when the whole time passed.
bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop);

// A stop token that fires when either of two others fires (a task's own token and the token of
// the run it belongs to, say).
class EitherStop {
 public:
  EitherStop(std::stop_token first, std::stop_token second)
      : first_(std::move(first), Request{source_}), second_(std::move(second), Request{source_}) {}
  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

 private:
  struct Request {
    std::stop_source& source;
    void operator()() const { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Request> first_;
  std::stop_callback<Request> second_;
};

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { stopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts the task on a thread of its own. Errors when no thread can be had (the text reads
  // "开不了后台任务"); the task then never runs.
  [[nodiscard]] Result<void> spawn(std::function<void(std::stop_token)> task);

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
