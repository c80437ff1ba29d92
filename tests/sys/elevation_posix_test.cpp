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

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "no_proxy",
                                           "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"};

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = ::getenv("PATH")) savedPath_ = path;
    ::setenv("PATH", dir_.path().c_str(), 1);
    // The machine's own proxy settings would travel along.
    for (const char* name : kProxyVariables) {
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

TEST_F(Elevation, HandsOverTheProgramItsArgumentsAndItsVariables) {
  fakePkexec(0);
  ::setenv("TAVRIN_NO_WINDOW", "1", 1);
  ASSERT_TRUE(relaunchElevated({"a b", "c"}));
  ::unsetenv("TAVRIN_NO_WINDOW");
  const std::string self = programPath()->string();
  // Other variables of the machine (a display) may come in between.
  const std::string args = recordedArgs();
  // env by its full path: pkexec would look a bare name up in the PATH, which the user sets.
  EXPECT_TRUE(args.starts_with("/usr/bin/env\n")) << args;
  EXPECT_NE(args.find("\nTAVRIN_NO_WINDOW=1\n"), std::string::npos) << args;
  EXPECT_TRUE(args.ends_with("\n" + self + "\na b\nc\n")) << args;
}

// The elevated program takes no folder from its user's environment, and a proxy address (it may
// hold a password) never lands on a command line, which every account can read: it travels on
// standard input.
TEST_F(Elevation, KeepsTheFolderBackAndTheProxyOffTheCommandLine) {
  fakePkexec(0);
  ::setenv("TAVRIN_DIR", "/tmp/中文 folder", 1);
  ::setenv("https_proxy", "http://user:pa55word@proxy.example:3128", 1);
  ::setenv("NO_PROXY", "intra.example", 1);
  ASSERT_TRUE(relaunchElevated({"c"}));
  ::unsetenv("TAVRIN_DIR");
  ::unsetenv("https_proxy");
  ::unsetenv("NO_PROXY");
  const std::string args = recordedArgs();
  EXPECT_EQ(args.find("TAVRIN_DIR"), std::string::npos) << args;
  EXPECT_EQ(args.find("pa55word"), std::string::npos) << args;
  EXPECT_EQ(args.find("proxy"), std::string::npos) << args;
  EXPECT_EQ(args.find("intra.example"), std::string::npos) << args;
  EXPECT_NE(args.find("\nTAVRIN_SETTINGS_ON_STDIN=1\n"), std::string::npos) << args;
  EXPECT_EQ(recordedInput(),
            "https_proxy=http://user:pa55word@proxy.example:3128\nNO_PROXY=intra.example\n");

  // Nothing to hand over: nothing on standard input and no request to read it.
  ASSERT_TRUE(relaunchElevated({"c"}));
  EXPECT_EQ(recordedArgs().find("TAVRIN_SETTINGS_ON_STDIN"), std::string::npos);
  EXPECT_EQ(recordedInput(), "");
}

// The elevated side: with the request, the proxy variables on standard input join the
// environment and nothing else does; without it standard input is not read at all.
TEST(HandedOverSettings, OnlyTheProxyVariablesAreTakenAndOnlyWhenAsked) {
  const std::string input =
      "https_proxy=http://user:pa55word@proxy.example:3128\nLD_PRELOAD=/tmp/x.so\nPATH=/evil\n"
      "garbage\nNO_PROXY=intra.example";
  auto options = test::child({"adopt-handed-over", "env", "https_proxy", "env", "NO_PROXY", "env",
                              "LD_PRELOAD", "env", "PATH", "env", "TAVRIN_SETTINGS_ON_STDIN"});
  options.standardInput = input;
  options.extraEnv = {{"TAVRIN_SETTINGS_ON_STDIN", "1"}, {"PATH", "/usr/bin:/bin"}};
  auto asked = runCapture(options, std::chrono::seconds(10));
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_EQ(asked->output,
            "http://user:pa55word@proxy.example:3128\nintra.example\n<unset>\n/usr/bin:/bin\n<unset>\n");

  options.extraEnv = {{"PATH", "/usr/bin:/bin"}};
  auto notAsked = runCapture(options, std::chrono::seconds(10));
  ASSERT_TRUE(notAsked) << notAsked.error().message;
  EXPECT_EQ(notAsked->output, "<unset>\n<unset>\n<unset>\n/usr/bin:/bin\n<unset>\n");
}

TEST_F(Elevation, WithoutPkexecThereIsNoRoute) {
  auto relaunched = relaunchElevated({});
  ASSERT_FALSE(relaunched);
  EXPECT_EQ(relaunched.error().message, "没有 pkexec，无法申请管理员权限");
}

}  // namespace
}  // namespace tavrin::sys
