#include "sys/clock.hpp"

#include <time.h>

namespace tavrin::sys {

int64_t awakeMilliseconds() {
  // Linux's CLOCK_MONOTONIC stops while the machine sleeps (CLOCK_BOOTTIME is the one that goes on).
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace tavrin::sys
