#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sys/interrupt.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

// Whether this process can make windows at all: under Wine without a display it cannot, and
// there is no session to end.
bool windowsCanBeMade() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

// The hidden window that receives the end of the session; it comes shortly after
// captureInterrupts.
HWND sessionWindow() {
  HWND window = nullptr;
  test::waitFor([&] { return (window = ::FindWindowW(L"Tavrin.SessionEnd", nullptr)) != nullptr; });
  return window;
}

TEST(InterruptsOnWindows, SessionEndAndAPoliteCloseReachTheWaitingTask) {
  if (!windowsCanBeMade()) GTEST_SKIP() << "no window can be made here (no display)";
  captureInterrupts();
  HWND window = sessionWindow();
  ASSERT_NE(window, nullptr);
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
