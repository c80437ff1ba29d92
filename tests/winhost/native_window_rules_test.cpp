/*
 * Checks the rules around the native window that need no real window: its place on the screen, the
 * text of a failed call, the verdict on a start, and the timer that reports a view that is not
 * ready in time. The first three are plain functions compared with tables or literals. The timer
 * tests run real callbacks and rely on its destruction ending the wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/test_support.hpp"
#include "winhost/hresult_text.hpp"
#include "winhost/readiness.hpp"
#include "winhost/window_geometry.hpp"

namespace tavrin {
namespace {

TEST(WindowPlacement, ScalesWithTheDpiWithinTheWorkAreaAndCentres) {
  struct Case {
    ScreenRect area;
    unsigned dpi;
    WindowPlacement placement;
  };
  // At 120 dpi the 1080 by 700 window grows by 120/96 to 1350 by 875. Centred in 1920 by 1040 it
  // starts at (1920-1350)/2 = 285 and (1040-875)/2 = 82, rounded down. A side longer than the work
  // area is cut to it and starts at its edge.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 96, {420, 170, 1080, 700}},
      {{0, 0, 3840, 2100}, 144, {1110, 525, 1620, 1050}},
      {{0, 0, 1000, 1040}, 96, {0, 170, 1000, 700}},    // narrower than the window
      {{0, 0, 1366, 600}, 96, {143, 0, 1080, 600}},     // lower than the window
      {{0, 0, 1280, 680}, 144, {0, 0, 1280, 680}},
      {{-1920, 40, 0, 1080}, 96, {-1500, 210, 1080, 700}},  // a work area left of the primary
      {{0, 0, 1920, 1040}, 120, {285, 82, 1350, 875}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mainWindowPlacement(c.area, c.dpi), c.placement)
        << c.area.left << "," << c.area.top << "," << c.area.right << "," << c.area.bottom << " @"
        << c.dpi;
  }
}

TEST(HresultText, EightUpperCaseDigitsInFullWidthBrackets) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0x80070002, "创建 WebView2 环境失败（0x80070002）"},
      {0x8007000E, "创建 WebView2 环境失败（0x8007000E）"},
      {0x1, "创建 WebView2 环境失败（0x00000001）"},
      {0x0, "创建 WebView2 环境失败（0x00000000）"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(withHresult("创建 WebView2 环境失败", code), text);
  }
}

TEST(NativeWindowOutcome, AShownPageIsSuccessOtherwiseTheFirstFailureOrTheTimeOut) {
  // An empty text means that no failure was stored.
  EXPECT_TRUE(nativeWindowOutcome(true, ""));
  // The flag wins: a failure stored after the page was shown does not undo a working window.
  EXPECT_TRUE(nativeWindowOutcome(true, "拿不到 WebView2 实例"));
  auto failed = nativeWindowOutcome(false, "拿不到 WebView2 实例");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "拿不到 WebView2 实例");
  auto late = nativeWindowOutcome(false, "");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "WebView2 没有按时准备好");
}

TEST(ReadinessTimer, CallsLateOnlyWhenTheViewIsNotReadyInTime) {
  for (bool ready : {false, true}) {
    std::atomic<int> checks{0};
    std::atomic<int> lateCalls{0};
    {
      // The comma expression counts the check and then returns ready.
      auto timer = ReadinessTimer::start(
          std::chrono::milliseconds(1), [&] { return ++checks, ready; }, [&] { ++lateCalls; });
      ASSERT_TRUE(timer);
      // Without this wait the block could end, and with it the timer, before the check has run.
      ASSERT_TRUE(test::waitFor([&] { return checks.load() == 1; }));
    }
    // Read after the timer is gone, so a late call has finished or will never come.
    EXPECT_EQ(lateCalls.load(), ready ? 0 : 1) << "ready " << ready;
  }
}

TEST(ReadinessTimer, EndingTheWindowEndsTheWaitWithoutACall) {
  std::atomic<bool> called{false};
  {
    // With an hour to wait, the test ends quickly only if destroying the timer cuts the wait
    // short.
    auto timer = ReadinessTimer::start(
        std::chrono::hours(1), [&] { return called = true, false; }, [&] { called = true; });
    ASSERT_TRUE(timer);
  }
  EXPECT_FALSE(called.load());
}

}  // namespace
}  // namespace tavrin
