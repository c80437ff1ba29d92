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
  };
  const Case cases[] = {
      {false, "op=show", "show", 409, "{\"native\":false}\n"},
      {true, "op=show", "show", 200, "{\"ok\":true}\n"},
      {true, "op=close&op=min", "close", 200, "{\"ok\":true}\n"},
      {false, "", "", 409, "{\"native\":false}\n"},  // no op: the window is asked for ""
  };
  for (const auto& c : cases) {
    nativeWindow = c.native;
    windowOps.clear();
    auto reply = post(apiWin, "", c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
    EXPECT_EQ(windowOps, std::vector<std::string>{c.op}) << c.query;
  }
}

}  // namespace
}  // namespace tavrin
