#include "sys/clock.hpp"

#include <windows.h>

namespace tavrin::sys {

int64_t awakeMilliseconds() {
  // The unbiased interrupt time leaves out the time spent asleep or hibernating; it counts in
  // units of 100 ns.
  ULONGLONG units = 0;
  ::QueryUnbiasedInterruptTime(&units);
  return static_cast<int64_t>(units / 10'000);
}

}  // namespace tavrin::sys
