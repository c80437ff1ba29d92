#pragma once
// The idle connection sets of an HTTP client, which both platforms' clients keep alike: a session
// that ends leaves its open connections here, and the next session whose first request goes to the
// same origin (and proxy) picks them up, for a while. `Connections` is the platform's set (a curl
// multi handle, WinHTTP session handles); the pool only keeps, hands out and closes them.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::sys {

struct HttpSessionPoolLimits {
  // About as long as servers keep an idle connection open.
  std::chrono::steady_clock::duration idleFor = std::chrono::seconds(90);
  // A download leaves one set per worker; beyond this the oldest is closed.
  std::size_t most = 16;
};

// Thread-safe. Closing a set may take a moment (TLS says goodbye), so no set is ever destroyed
// while the pool's lock is held.
template <class Connections>
class HttpSessionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HttpSessionPool(HttpSessionPoolLimits limits = {}) : limits_(limits) {}

  // The set left last for `origin`, or null when there is none. Sets idle for longer than the
  // limit are closed on the way.
  std::unique_ptr<Connections> take(std::string_view origin, Clock::time_point now = Clock::now()) {
    std::vector<Idle> expired;
    std::unique_ptr<Connections> found;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(idle_, [&](Idle& entry) {
        if (now - entry.since <= limits_.idleFor) return false;
        expired.push_back(std::move(entry));
        return true;
      });
      auto match = std::ranges::find(idle_.rbegin(), idle_.rend(), origin, &Idle::origin);
      if (match != idle_.rend()) {
        found = std::move(match->connections);
        idle_.erase(std::next(match).base());
      }
    }
    return found;
  }

  // Keeps a session's set for a later session that starts with `origin`.
  void giveBack(std::string origin, std::unique_ptr<Connections> connections,
                Clock::time_point now = Clock::now()) {
    if (!connections) return;
    std::vector<Idle> dropped;  // declared before the lock, so it is closed after the lock is gone
    std::lock_guard lock(mutex_);
    idle_.push_back({std::move(origin), now, std::move(connections)});
    while (idle_.size() > limits_.most) {
      dropped.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
  }

  // Closes every set that no session is using.
  void closeAll() {
    std::vector<Idle> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(idle_);
    }
  }

 private:
  struct Idle {
    std::string origin;
    Clock::time_point since;
    std::unique_ptr<Connections> connections;
  };

  const HttpSessionPoolLimits limits_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first
};

}  // namespace tavrin::sys
