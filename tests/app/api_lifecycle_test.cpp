#include <gtest/gtest.h>

#include "tests/app/app_fixture.hpp"
#include "sys/clock.hpp"

namespace tavrin {
namespace {

class ApiLifecycle : public ::testing::Test, protected test::AppFixture {};

TEST_F(ApiLifecycle, QuitAnswersFirstAndShutsDownAfterTheDelay) {
  auto reply = post(apiQuit, "");
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_EQ(shutdowns.load(), 0);  // the reply goes out before the program ends
  EXPECT_TRUE(test::waitFor([&] { return shutdowns.load() == 1; }));
}

TEST_F(ApiLifecycle, ByeStampsTheHeartbeatAndAnswersNoContent) {
  auto before = sys::awakeMilliseconds();
  auto reply = post(apiBye, "ignored");
  EXPECT_EQ(reply.status, 204);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_TRUE(reply.headers.empty());
  EXPECT_GE(heartbeat.byeAt.load(), before);
  EXPECT_LE(heartbeat.byeAt.load(), sys::awakeMilliseconds());
}

TEST_F(ApiLifecycle, WinHandsTheOperationToTheWindow) {
  struct Case {
    bool native;
    const char* query;
    const char* op;
    int status;
    const char* body;
    int browserWindows;  // opened by this instance for a second start
  };
  const Case cases[] = {
      // No window of our own shows the page: the hand-off opens a browser window here.
      {false, "op=show", "show", 200, "{\"ok\":true}\n", 1},
      {true, "op=show", "show", 200, "{\"ok\":true}\n", 0},
      {true, "op=close&op=min", "close", 200, "{\"ok\":true}\n", 0},
      {false, "op=min", "min", 409, "{\"native\":false}\n", 0},
      {false, "op=close", "close", 409, "{\"native\":false}\n", 0},
      {false, "", "", 409, "{\"native\":false}\n", 0},  // no op: the window is asked for ""
  };
  for (const auto& c : cases) {
    nativeWindow = c.native;
    windowOps.clear();
    browserWindowsOpened = 0;
    auto reply = post(apiWin, "", c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
    EXPECT_EQ(windowOps, std::vector<std::string>{c.op}) << c.query;
    EXPECT_EQ(browserWindowsOpened, c.browserWindows) << c.query;
  }
}

TEST_F(ApiLifecycle, WinAnswersConflictWhenNoBrowserWindowCanBeOpened) {
  app.openBrowserWindow = [] { return false; };
  auto reply = post(apiWin, "", "op=show");
  EXPECT_EQ(reply.status, 409);
}

}  // namespace
}  // namespace tavrin
