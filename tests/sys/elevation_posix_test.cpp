// Elevation on Linux goes through pkexec, stood in for here by a script on the PATH that records
// its arguments and ends with the status the case asks for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>

#include "sys/os.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = ::getenv("PATH")) savedPath_ = path;
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedPath_) {
      ::setenv("PATH", savedPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  void fakePkexec(int status) {
    const auto script = dir_ / "pkexec";
    test::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                                "\"\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string recordedArgs() { return test::readFile(dir_ / "args"); }

  test::TempDir dir_;
  std::optional<std::string> savedPath_;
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
  ::setenv("TAVRIN_DIR", "/tmp/中文 folder", 1);
  ASSERT_TRUE(relaunchElevated({"a b", "c"}));
  ::unsetenv("TAVRIN_DIR");
  const std::string self = programPath()->string();
  // Other variables of the machine (a display, a proxy) may come in between.
  const std::string args = recordedArgs();
  EXPECT_TRUE(args.starts_with("env\n")) << args;
  EXPECT_NE(args.find("\nTAVRIN_DIR=/tmp/中文 folder\n"), std::string::npos) << args;
  EXPECT_TRUE(args.ends_with("\n" + self + "\na b\nc\n")) << args;
}

TEST_F(Elevation, WithoutPkexecThereIsNoRoute) {
  auto relaunched = relaunchElevated({});
  ASSERT_FALSE(relaunched);
  EXPECT_EQ(relaunched.error().message, "没有 pkexec，无法申请管理员权限");
}

}  // namespace
}  // namespace tavrin::sys
