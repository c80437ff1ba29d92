// The room's core, a node check's probe cores and the CLI run as root: each start refuses a
// program that another account could have changed, and none of them sees the ET_* variables of
// the environment the program inherited. The stand-ins leave a file behind when they run, so a
// refusal shows that nothing ran.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/cli_runner.hpp"
#include "core/core.hpp"
#include "core/easytier_command.hpp"
#include "sys/trusted_folder.hpp"
#include "tests/support/easytier_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::waitFor;
namespace fs = std::filesystem;

const std::string refusedStart = "内核启动失败：" + std::string(sys::untrustedProgramText);

struct Spoiling {
  const char* name;
  // Spoils the installed folder; returns the core folder the program is then given.
  std::function<fs::path(const fs::path& coreDir)> spoil;
};

const Spoiling spoilings[] = {
    {"core writable by others",
     [](const fs::path& d) {
       fs::permissions(corePath(d), fs::perms::others_write, fs::perm_options::add);
       fs::permissions(cliPath(d), fs::perms::others_write, fs::perm_options::add);
       return d;
     }},
    {"core of another account",
     [](const fs::path& d) {
       EXPECT_EQ(::chown(corePath(d).c_str(), 65534, 65534), 0);
       EXPECT_EQ(::chown(cliPath(d).c_str(), 65534, 65534), 0);
       return d;
     }},
    {"folder writable by others",
     [](const fs::path& d) {
       fs::permissions(d, fs::perms::all);
       return d;
     }},
    {"folder of another account",
     [](const fs::path& d) {
       EXPECT_EQ(::chown(d.c_str(), 65534, 65534), 0);
       return d;
     }},
    {"folder is a link",
     [](const fs::path& d) {
       fs::create_directory_symlink(d, d.parent_path() / "linked-core");
       return d.parent_path() / "linked-core";
     }},
};

// A program folder with the stand-ins installed the way the installer leaves them.
struct Installed {
  Installed() {
    test::installFakeCore(coreDir);
    config.load(dir.path(), [] { return std::string("alice"); });
  }
  test::TempDir dir;
  fs::path coreDir = dir / "core";
  ConfigStore config;
};

CoreTimings quick() {
  return CoreTimings{.pollEvery = 100ms,
                     .cliDeadline = 3000ms,
                     .nodeCheck = {.handshakeWindow = 1500ms, .askEvery = 100ms}};
}

TEST(CoreTrust, ARoomDoesNotStartAProgramOthersCouldChange) {
  for (const auto& spoiling : spoilings) {
    Installed installed;
    const auto given = spoiling.spoil(installed.coreDir);
    Core core(given, installed.config, {}, quick());
    auto started = core.Start("ABC234", true);
    ASSERT_FALSE(started) << spoiling.name;
    EXPECT_EQ(started.error().message, refusedStart) << spoiling.name;
    EXPECT_EQ(core.view(10).lastErr, refusedStart) << spoiling.name;
    EXPECT_FALSE(core.view(10).running) << spoiling.name;
    EXPECT_FALSE(fs::exists(installed.coreDir / "fake-easytier-core.args")) << spoiling.name;
  }
}

TEST(CoreTrust, ANodeCheckDoesNotStartAProgramOthersCouldChange) {
  test::FakeNode node;
  for (const auto& spoiling : spoilings) {
    Installed installed;
    const auto given = spoiling.spoil(installed.coreDir);
    Core core(given, installed.config, {}, quick());
    ASSERT_TRUE(core.CheckNodes({node.uri()})) << spoiling.name;
    ASSERT_TRUE(waitFor([&] { return !core.nodes().running(); })) << spoiling.name;
    auto rows = core.nodes().results();
    ASSERT_EQ(rows.size(), 1u) << spoiling.name;
    EXPECT_EQ(rows[0].state, "fail") << spoiling.name;
    EXPECT_EQ(rows[0].detail, refusedStart) << spoiling.name;
    EXPECT_FALSE(fs::exists(installed.coreDir / "fake-easytier-core.args")) << spoiling.name;
  }
}

TEST(CoreTrust, TheCliIsNotStartedFromAFolderOthersCouldChange) {
  for (const auto& spoiling : spoilings) {
    Installed installed;
    const auto given = spoiling.spoil(installed.coreDir);
    auto reply = runCli(given, 1, {"node"}, 3s, {});
    ASSERT_FALSE(reply) << spoiling.name;
    EXPECT_EQ(reply.error().message, sys::untrustedProgramText) << spoiling.name;
    EXPECT_TRUE(test::cliCalls(installed.coreDir).empty()) << spoiling.name;
  }
}

// Every ET_* variable sets a core option (the stand-in reads them as the real core does):
// ET_IPV4 would give the room a fixed address of somebody else's choosing.
TEST(CoreTrust, TheCoreSeesNoInheritedEtVariables) {
  test::FakeNode node;
  Installed installed;
  installed.config.lock()->peers = {node.uri()};
  Core core(installed.coreDir, installed.config, {}, quick());
  ::setenv("ET_IPV4", "10.99.0.5", 1);
  auto started = core.Start("ABC234", true);
  ::unsetenv("ET_IPV4");
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(waitFor([&] { return !core.view(10).myIP.empty(); }));
  EXPECT_NE(core.view(10).myIP, "10.99.0.5");
}

}  // namespace
}  // namespace tavrin
