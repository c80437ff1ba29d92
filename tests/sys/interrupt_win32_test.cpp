#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sys/interrupt.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

// The hidden window that receives the end of the session, there once captureInterrupts has
// returned. Without a desktop (Wine without a display) none is made, and there is nothing to test.
HWND sessionWindow() { return ::FindWindowW(L"Tavrin.SessionEnd", nullptr); }

TEST(InterruptsOnWindows, SessionEndAndAPoliteCloseReachTheWaitingTask) {
  captureInterrupts();
  HWND window = sessionWindow();
  if (window == nullptr) GTEST_SKIP() << "no window could be made here (no display)";
  std::stop_source never;

  // The session is never held up, and a session end that was called off is no interrupt.
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  ::SendMessageW(window, WM_ENDSESSION, FALSE, 0);
  {
    // Nothing is pending: the wait ends only through its stop.
    std::stop_source soon;
    std::jthread stopper([&soon] {
      std::this_thread::sleep_for(100ms);
      soon.request_stop();
    });
    EXPECT_FALSE(waitForInterrupt(soon.get_token()));
  }

  // taskkill without /F.
  ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_TRUE(waitForInterrupt(never.get_token()));
  EXPECT_TRUE(::IsWindow(window)) << "the window must outlive a close request";

  // The session ends: the handler keeps the process alive while the program stops, so the
  // message is sent without waiting for its answer.
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 100, &answer);
  EXPECT_TRUE(waitForInterrupt(never.get_token()));
}

}  // namespace
}  // namespace tavrin::sys
