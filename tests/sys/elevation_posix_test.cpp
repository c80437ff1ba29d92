// Elevation on Linux goes through pkexec, stood in for here by a script on the PATH that records
// its arguments and ends with the status the case asks for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <utility>
#include <vector>

#include "sys/os.hpp"
#include "sys/process.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

// Everything the relaunch hands over; the machine's own values would travel along.
constexpr const char* kHandedOverVariables[] = {"TAVRIN_NO_WINDOW",
                                                "TAVRIN_DL_SLOW",
                                                "DISPLAY",
                                                "WAYLAND_DISPLAY",
                                                "XAUTHORITY",
                                                "XDG_RUNTIME_DIR",
                                                "DBUS_SESSION_BUS_ADDRESS",
                                                "http_proxy",
                                                "https_proxy",
                                                "no_proxy",
                                                "HTTP_PROXY",
                                                "HTTPS_PROXY",
                                                "NO_PROXY"};

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = ::getenv("PATH")) savedPath_ = path;
    ::setenv("PATH", dir_.path().c_str(), 1);
    for (const char* name : kHandedOverVariables) {
      if (const char* value = ::getenv(name)) savedProxies_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : savedProxies_) ::setenv(name.c_str(), value.c_str(), 1);
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  void fakePkexec(int status) {
    const auto script = dir_ / "pkexec";
    test::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                                "\"\n/bin/cat > \"" + (dir_ / "stdin").string() + "\"\nexit " +
                                std::to_string(status) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string recordedArgs() { return test::readFile(dir_ / "args"); }
  std::string recordedInput() { return test::readFile(dir_ / "stdin"); }

  test::TempDir dir_;
  std::optional<std::string> savedPath_;
  std::vector<std::pair<std::string, std::string>> savedProxies_;
};

TEST_F(Elevation, TellsARefusalFromTheProgramsOwnStatus) {
  struct Case {
    int status;
    bool refused;
  };
  // 126: the user refused or dismissed the dialog; 127: nobody could ask. Anything else is the
  // status of the elevated program itself.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{126, true}, Case{127, true}}) {
    fakePkexec(c.status);
    auto relaunched = relaunchElevated({"a b", "c"});
    EXPECT_EQ(!relaunched, c.refused) << c.status;
    if (!relaunched) {
      EXPECT_EQ(relaunched.error().message, "没拿到管理员权限") << c.status;
    }
  }
}

// pkexec runs the program's own file, which the package's polkit action names, and no helper
// such as env; the variables come on standard input behind the hand-off argument.
TEST_F(Elevation, HandsOverTheProgramItsArgumentsAndItsVariables) {
  fakePkexec(0);
  ::setenv("TAVRIN_NO_WINDOW", "1", 1);
  ::setenv("DISPLAY", ":7", 1);
  ASSERT_TRUE(relaunchElevated({"a b", "c"}));
  ::unsetenv("TAVRIN_NO_WINDOW");
  ::unsetenv("DISPLAY");
  const std::string self = programPath()->string();
  EXPECT_EQ(recordedArgs(), self + "\n--settings-on-stdin\na b\nc\n");
  EXPECT_EQ(recordedInput(), "TAVRIN_NO_WINDOW=1\nDISPLAY=:7\n");
}

// The elevated program takes no folder from its user's environment, and a proxy address (it may
// hold a password) never lands on a command line, which every account can read: it travels on
// standard input.
TEST_F(Elevation, KeepsTheFolderBackAndTheProxyOffTheCommandLine) {
  fakePkexec(0);
  ::setenv("TAVRIN_DIR", "/tmp/中文 folder", 1);
  ::setenv("https_proxy", "http://user:pa55word@proxy.example:3128", 1);
  ::setenv("NO_PROXY", "intra.example", 1);
  ::setenv("XAUTHORITY", "/home/p/.Xauthority\nLD_PRELOAD=/tmp/x.so", 1);
  ASSERT_TRUE(relaunchElevated({"c"}));
  ::unsetenv("TAVRIN_DIR");
  ::unsetenv("https_proxy");
  ::unsetenv("NO_PROXY");
  ::unsetenv("XAUTHORITY");
  const std::string self = programPath()->string();
  EXPECT_EQ(recordedArgs(), self + "\n--settings-on-stdin\nc\n");
  // A value with a line break would smuggle in a line of its own: it is left behind.
  EXPECT_EQ(recordedInput(),
            "https_proxy=http://user:pa55word@proxy.example:3128\nNO_PROXY=intra.example\n");

  // Nothing to hand over: nothing on standard input and no request to read it.
  ASSERT_TRUE(relaunchElevated({"c"}));
  EXPECT_EQ(recordedArgs(), self + "\nc\n");
  EXPECT_EQ(recordedInput(), "");
}

// The elevated side: with the hand-off argument first, the handed-over variables on standard
// input join the environment and nothing else does, and the argument is taken off; without it
// standard input is not read at all and the arguments stay as they are.
TEST(HandedOverSettings, OnlyTheHandedOverVariablesAreTakenAndOnlyWhenAsked) {
  const std::string input =
      "https_proxy=http://user:pa55word@proxy.example:3128\nLD_PRELOAD=/tmp/x.so\nPATH=/evil\n"
      "garbage\nTAVRIN_DIR=/tmp/planted\nDISPLAY=:7\nNO_PROXY=intra.example";
  const std::vector<std::string> reads = {"env", "https_proxy", "env", "NO_PROXY",
                                          "env", "DISPLAY",     "env", "LD_PRELOAD",
                                          "env", "PATH",        "env", "TAVRIN_DIR"};
  auto run = [&](const std::string& firstArgument) {
    std::vector<std::string> words = {"adopt-handed-over", firstArgument};
    words.insert(words.end(), reads.begin(), reads.end());
    auto options = test::child(words);
    options.standardInput = input;
    options.extraEnv = {{"PATH", "/usr/bin:/bin"}};
    auto result = runCapture(options, std::chrono::seconds(10));
    EXPECT_TRUE(result) << result.error().message;
    return result ? result->output : std::string();
  };
  EXPECT_EQ(run("--settings-on-stdin"),
            "<taken>\nhttp://user:pa55word@proxy.example:3128\nintra.example\n:7\n<unset>\n"
            "/usr/bin:/bin\n<unset>\n");
  // Only as the first argument of the elevated copy; anywhere else it is the program's own
  // argument (and refused there).
  EXPECT_EQ(run("--version"),
            "--version\n<unset>\n<unset>\n<unset>\n<unset>\n/usr/bin:/bin\n<unset>\n");
}

TEST_F(Elevation, WithoutPkexecThereIsNoRoute) {
  auto relaunched = relaunchElevated({});
  ASSERT_FALSE(relaunched);
  EXPECT_EQ(relaunched.error().message, "没有 pkexec，无法申请管理员权限");
}

}  // namespace
}  // namespace tavrin::sys
