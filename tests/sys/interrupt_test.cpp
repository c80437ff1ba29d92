#include "sys/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrin::sys {
namespace {

// The program's interrupt task is a jthread: its stop must end the wait, or the program could
// never tear it down.
TEST(Interrupts, AStopEndsTheWaitWithoutAnInterrupt) {
  captureInterrupts();
  captureInterrupts();  // a second call changes nothing
  std::atomic<int> result{-1};
  std::jthread waiter([&result](std::stop_token stop) { result = waitForInterrupt(stop); });
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tavrin::sys
