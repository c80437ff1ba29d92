// Nothing outlives the program: however it ends, the room's core and the probe cores of a node
// check go with it. The fake core keeps running when its reader is gone, as the real one does, so
// only the program's own clean-up (or the kernel acting for it) can end it.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include "tests/integration/program_fixture.hpp"
#include "tests/support/easytier_fakes.hpp"
#include "tests/support/running_processes.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
nlohmann::json status(const test::LocalApi& api) {
  return nlohmann::json::parse(api.get("/api/status").body);
}

struct Ending {
  const char* name;
  std::function<void(test::RunningProgram&)> end;
};

void signalProgram(test::RunningProgram& program, int signal) { ::kill(program.pid(), signal); }

const Ending kQuit{"quit", [](test::RunningProgram& p) { p.api().post("/api/quit"); }};
const Ending kSigterm{"SIGTERM", [](test::RunningProgram& p) { signalProgram(p, SIGTERM); }};
const Ending kSigint{"SIGINT", [](test::RunningProgram& p) { signalProgram(p, SIGINT); }};
const Ending kSigkill{"SIGKILL", [](test::RunningProgram& p) { signalProgram(p, SIGKILL); }};

// A program folder with the fake EasyTier installed and the fake node as the only peer.
class Leftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    test::installFakeCore(coreDir());
    test::writeFile(folder / "config.json", nlohmann::json{{"peers", {node.uri()}}}.dump());
  }
  std::filesystem::path coreDir() const { return folder / "core"; }
  std::vector<int> cores() const { return test::processesRunning(coreDir() / "easytier-core"); }

  // Ends the program as the case says and expects every core it had to be gone within 3 s.
  void endAndExpectNoCores(test::RunningProgram& program, const Ending& ending,
                           const std::vector<int>& running) {
    ending.end(program);
    (void)program.wait();
    for (int pid : running) {
      EXPECT_TRUE(test::waitFor([&] { return test::processGone(pid); }, 3s))
          << "core " << pid << " outlived the program (" << ending.name << ")";
    }
  }

  test::FakeNode node;
  test::TempDir folder;
};

TEST_F(Leftovers, TheRoomsCoreEndsWithTheProgram) {
  for (const Ending& ending : {kSigkill, kSigterm, kSigint}) {
    SCOPED_TRACE(ending.name);
    test::RunningProgram program(folder.path());
    ASSERT_TRUE(program.waitUntilServing()) << program.output();
    const auto api = program.api();
    ASSERT_EQ(api.post("/api/create").status, 200);
    ASSERT_TRUE(test::waitFor([&] { return status(api)["my_ip"] != ""; })) << status(api).dump();
    auto running = cores();
    ASSERT_EQ(running.size(), 1u);
    endAndExpectNoCores(program, ending, running);
  }
}

TEST_F(Leftovers, ProbeCoresEndWithTheProgram) {
  // The probes never finish their handshake, so they are still up when the program ends.
  test::setFakeMode(coreDir(), {{"probe_no_handshake", true}});
  for (const Ending& ending : {kQuit, kSigkill}) {
    SCOPED_TRACE(ending.name);
    test::RunningProgram program(folder.path());
    ASSERT_TRUE(program.waitUntilServing()) << program.output();
    const nlohmann::json check{{"uris", {node.uri(), node.uri()}}};
    const auto api = program.api();
    ASSERT_EQ(api.post("/api/nodes/check", check.dump()).status, 200);
    ASSERT_TRUE(test::waitFor([&] { return cores().size() == 2; })) << status(api)["nodes"].dump();
    endAndExpectNoCores(program, ending, cores());
  }
}

}  // namespace
}  // namespace tavrin
