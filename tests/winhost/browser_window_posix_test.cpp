// The browser window on Linux, opened by the real openWindow against stand-in browsers on the
// PATH that record who runs them. Started by root on a user's behalf (PKEXEC_UID), the window is
// that user's: a root browser on the user's display, without its sandbox and with a profile the
// user can write, would be theirs to steer.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/test_support.hpp"
#include "winhost/window.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for one test and puts the old value back.
class VariableForTest {
 public:
  VariableForTest(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~VariableForTest() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  VariableForTest(const VariableForTest&) = delete;
  VariableForTest& operator=(const VariableForTest&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class BrowserWindowAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the program runs";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    nobodyId_ = nobody->pw_uid;
    nobodyHome_ = nobody->pw_dir;
    // The stand-ins run as nobody: they must be able to reach and run them, and write the record.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(bin_);
    fs::create_directories(records_);
    fs::permissions(records_, fs::perms::all);
  }

  // A program on the PATH that records its user id, HOME and arguments, one per line.
  void standIn(const std::string& name) {
    const fs::path record = records_ / name;
    test::writeFile(bin_ / name,
                    "#!/bin/sh\n"
                    "{ echo \"uid $(/usr/bin/id -u)\"; echo \"HOME=$HOME\";\n"
                    "  for a in \"$@\"; do echo \"arg $a\"; done; } > '" + record.string() + ".part'\n"
                    "/usr/bin/mv '" + record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(bin_ / name, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }

  std::string recordOf(const std::string& name) {
    const fs::path record = records_ / name;
    EXPECT_TRUE(test::waitFor([&] { return fs::exists(record); })) << name << " never ran";
    return test::readFile(record);
  }

  test::TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  fs::path records_ = dir_ / "records";
  fs::path program_ = dir_ / "program";
  unsigned nobodyId_ = 0;
  std::string nobodyHome_;
  const std::string url_ = "http://127.0.0.1:47811/#t=ticket";
};

TEST_F(BrowserWindowAsUser, ChromiumRunsAsTheStartingUserSandboxedWithItsOwnProfile) {
  standIn("chromium");
  standIn("xdg-open");
  VariableForTest path("PATH", bin_.string());
  VariableForTest pkexec("PKEXEC_UID", std::to_string(nobodyId_));
  openWindow(url_, program_);
  const std::string record = recordOf("chromium");
  EXPECT_EQ(record, "uid " + std::to_string(nobodyId_) + "\nHOME=" + nobodyHome_ +
                        "\narg --app=" + url_ + "\narg --window-size=1080,700\n" +
                        "arg --user-data-dir=" + nobodyHome_ + "/.cache/tavrin/browser\n" +
                        "arg --no-first-run\narg --no-default-browser-check\n");
  EXPECT_FALSE(fs::exists(program_ / "webview")) << "root made a profile folder";
}

TEST_F(BrowserWindowAsUser, WithoutChromiumTheOpenerRunsAsTheStartingUser) {
  standIn("xdg-open");
  VariableForTest path("PATH", bin_.string());
  VariableForTest pkexec("PKEXEC_UID", std::to_string(nobodyId_));
  openWindow(url_, program_);
  EXPECT_EQ(recordOf("xdg-open"),
            "uid " + std::to_string(nobodyId_) + "\nHOME=" + nobodyHome_ + "\narg " + url_ + "\n");
}

// Root started directly, by nobody's request: as before, the window is root's own.
TEST_F(BrowserWindowAsUser, RootOnItsOwnKeepsTheWebviewProfileWithoutTheSandbox) {
  standIn("chromium");
  VariableForTest path("PATH", bin_.string());
  VariableForTest pkexec("PKEXEC_UID", std::nullopt);
  VariableForTest sudo("SUDO_UID", std::nullopt);
  openWindow(url_, program_);
  const std::string record = recordOf("chromium");
  EXPECT_TRUE(record.starts_with("uid 0\n")) << record;
  EXPECT_NE(record.find("\narg --user-data-dir=" + (program_ / "webview").string() + "\n"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\narg --no-sandbox\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace tavrin
