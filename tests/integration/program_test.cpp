// The real program end to end: serving, the guard, settings on disk, hand-off and quit.
#include <gtest/gtest.h>

#include "tests/integration/program_fixture.hpp"
#include "tests/support/mirror_server_process.hpp"
#include "tests/support/wine.hpp"

namespace tavrin {
namespace {

using test::http;

TEST(Program, ServesHandsOverAndQuits) {
  test::TempDir folder;
  test::RunningProgram program(folder.path());
  ASSERT_TRUE(program.waitUntilServing()) << program.output();
  const auto api = program.api();

  auto page = http("GET", "/");
  EXPECT_NE(page.body.find("<title>Tavrin 星桥舱</title>"), std::string::npos);
  EXPECT_EQ(http("GET", "/", {}, {{"Host", "tavrin.example:47811"}}).status, 403);
  EXPECT_EQ(http("GET", "/api/quit").status, 405);
  EXPECT_EQ(http("POST", "/api/settings", "{}",
                 {{"Origin", "http://evil.example"}, {"X-Tavrin-Key", api.key()}})
                .status,
            403);

  // The run's key: printed for whoever started the program without a window, written for local
  // tools, and wanted by every API request.
  ASSERT_EQ(api.key().size(), 64u);
  EXPECT_TRUE(test::waitFor([&] {
    return program.output().find(std::string(test::pageUrl) + "#k=" + api.key()) !=
           std::string::npos;
  })) << program.output();
  EXPECT_EQ(http("GET", "/api/status").status, 403);
  EXPECT_EQ(http("POST", "/api/quit").status, 403);
  EXPECT_EQ(test::LocalApi(std::string(64, '0')).post("/api/quit").status, 403);
  EXPECT_EQ(api.get("/api/status").status, 200);

  // Settings reach the disk.
  auto saved = api.post("/api/settings", R"({"nickname":"阿强","fix_firewall":true})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  auto file = test::readFile(folder / "config.json");
  EXPECT_NE(file.find("\"nickname\": \"阿强\""), std::string::npos) << file;

  // A second start finds the port taken and asks the first one, without a key, to show its page;
  // there is no window of its own, so the first opens a browser window itself (none can be found
  // here). The second ends at once with status 0 and leaves the key alone.
  test::RunningProgram second(folder.path());
  EXPECT_TRUE(second.wait()) << second.output();
  EXPECT_EQ(http("POST", "/api/win?op=show").status, 200);
  EXPECT_EQ(test::LocalApi::ofFolder(folder.path()).key(), api.key());

  auto quit = api.post("/api/quit");
  EXPECT_EQ(quit.status, 200);
  EXPECT_EQ(quit.body, "{\"ok\":true}\n");
  EXPECT_TRUE(program.wait()) << program.output();
  EXPECT_TRUE(test::waitFor([] { return http("GET", "/").status == 0; }));
}

TEST(Program, TellsWhichProgramSquatsItsPortAndHandsNothingToIt) {
  auto squatter = test::MirrorServer::start({.content = "not Tavrin", .port = 47811});
  ASSERT_TRUE(squatter) << squatter.error().message;
  test::TempDir folder;
  test::RunningProgram program(folder.path());
  auto ended = program.wait();
  ASSERT_FALSE(ended) << program.output();
  EXPECT_EQ(ended.error().message, "exit status 1");
  if (test::runningUnderWine()) {
    // Wine names no owner for a listener, so the hand-off is tried, fails, and the player is told
    // in a message box (which prints nothing).
    return;
  }
  EXPECT_NE(program.output().find("mirror_server"), std::string::npos) << program.output();
  EXPECT_NE(program.output().find("不是 Tavrin"), std::string::npos) << program.output();
  EXPECT_EQ(squatter->connectionCount(), 0) << "the squatter was asked to show a window";
}

TEST(Program, EndsOnAnInterrupt) {
  if (test::runningUnderWine()) {
    // On Windows the request to end reaches a GUI program as a close of its hidden window; the
    // Wine runs have no display, so the program has no window to receive it.
    GTEST_SKIP() << "no window can be made under Wine without a display";
  }
  test::TempDir folder;
  test::RunningProgram program(folder.path());
  ASSERT_TRUE(program.waitUntilServing()) << program.output();
  program.interrupt();
  EXPECT_TRUE(program.wait()) << program.output();
}

}  // namespace
}  // namespace tavrin
