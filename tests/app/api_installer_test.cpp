/*
 * Posts requests to the installer's API handlers and checks both the reply and what it left behind
 * in the downloader or the configuration. An empty download state is the sign that no download was
 * started, so tests compare against it instead of waiting for a download to finish.
 */
#include <gtest/gtest.h>

#include "installer/package.hpp"
#include "tests/app/app_fixture.hpp"

namespace tavrin {
namespace {

class ApiInstaller : public ::testing::Test, protected test::AppFixture {
 protected:
  std::string downloadState() { return downloader.Snapshot().state; }
  // Both programs must be there for the core to count as installed; placeholder contents are
  // enough for these tests.
  void installCore() {
    std::filesystem::create_directories(dir / "core");
    test::writeFile(dir / "core" / coreProgramName(), "core");
    test::writeFile(dir / "core" / cliProgramName(), "cli");
  }
};

TEST_F(ApiInstaller, DownloadWaitsForTheRoomToEnd) {
  app.roomRunning = [] { return true; };
  auto refused = post(apiDownload, "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json(refused), nlohmann::json({{"error", "先退出房间再重装内核"}}));
  EXPECT_EQ(downloadState(), "");
}

TEST_F(ApiInstaller, DownloadStartsAgainEvenWhenInstalled) {
  installCore();
  auto reply = post(apiDownload, "");
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_NE(downloadState(), "");  // downloading, or already failed for want of mirrors
}

TEST_F(ApiInstaller, MirrorChoiceMustNameAKnownMirror) {
  // The number in a custom mode is the position in this list, counted from 0 with blanks included:
  // custom-1 is the second entry.
  config.lock()->customMirrors = {"", "https://m.example/"};
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
    std::string mode;   // stored afterwards
  };
  const Case cases[] = {
      {R"({"mode":"custom-1"})", "", "custom-1"},
      {R"({"mode":"auto"})", "", "auto"},
      {R"({"mode":"custom-0"})", "没有这个镜像", "auto"},  // the blank entry is no mirror
      {R"({"mode":""})", "没有这个镜像", "auto"},
      {R"({"mode":"AUTO"})", "没有这个镜像", "auto"},
      {R"({"mode":7})", "没有这个镜像", "auto"},
      {"not json", "没有这个镜像", "auto"},
  };
  // The cases share one configuration, so order matters: the first stores custom-1, the second
  // puts auto back, and each refused one after that must leave auto in place.
  for (const auto& c : cases) {
    auto reply = post(apiMirrorSet, c.body);
    if (c.error.empty()) {
      EXPECT_EQ(reply.status, 200) << c.body;
    } else {
      EXPECT_EQ(json(reply), nlohmann::json({{"error", c.error}})) << c.body;
    }
    EXPECT_EQ(config.copy().mirrorMode, c.mode) << c.body;
  }
  // A second store loaded from the same folder shows that the accepted choice reached the disk,
  // not just memory.
  ConfigStore reread;
  reread.load(dir.path(), {});
  EXPECT_EQ(reread.copy().mirrorMode, "auto");
  EXPECT_EQ(downloadState(), "");  // no restart was asked for
}

TEST_F(ApiInstaller, MirrorChoiceRestartsOnlyAMissingCore) {
  installCore();
  post(apiMirrorSet, R"({"mode":"auto","restart":true})");
  EXPECT_EQ(downloadState(), "");

  // With one of the two programs gone the core counts as missing, so the same request now starts a
  // download.
  std::filesystem::remove(dir / "core" / cliProgramName());
  post(apiMirrorSet, R"({"mode":"auto","restart":true})");
  EXPECT_NE(downloadState(), "");
}

TEST_F(ApiInstaller, MirrorTestProbesInTheBackground) {
  // The test expects this loopback port to refuse the connection, which makes the probe fail
  // without any outside network.
  config.lock()->customMirrors = {"http://127.0.0.1:9/"};
  auto reply = post(apiMirrorTest, "");
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  // The reply comes before the probe has finished, so the result is polled; probe may still be
  // unset and is checked before use.
  ASSERT_TRUE(test::waitFor([&] {
    auto views = downloader.Mirrors();
    return views.size() == 1 && views[0].probe && views[0].probe->state == "fail";
  }));
  EXPECT_EQ(downloader.Mirrors()[0].probe->err, "连接被拒绝");
}

}  // namespace
}  // namespace tavrin
