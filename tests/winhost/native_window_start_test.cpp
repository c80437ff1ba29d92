/*
 * Checks the decision made before a native window is tried: use it, or refuse with a text that
 * says why. The fixture builds a program folder and a fake runtime below a temporary folder and
 * passes its own environment and install folders to prepareNativeWindow. Each lookup is recorded,
 * so a test can also tell which checks were never reached.
 */
#include "winhost/native_window_start.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_support.hpp"
#include "winhost/crash_marker.hpp"

namespace tavrin {
namespace {

constexpr std::string_view crashedText =
    "上次原生窗口启动时程序崩溃过，这次用 Edge 窗口（删掉 webview\\native-window-crashed 可以重试）";

class NativeWindowStartTest : public ::testing::Test {
 protected:
  // By default a runtime is present, no marker exists and no variable is set, so a test changes
  // only what it is about.
  NativeWindowStartTest() {
    auto x64 = dir_ / "pf/Microsoft/EdgeWebView/Application/120.0.1.3/EBWebView/x64";
    std::filesystem::create_directories(x64);
    dll_ = x64 / "EmbeddedBrowserWebView.dll";
    test::writeFile(dll_, "MZ");
  }

  // Every variable the checks read is recorded.
  Result<NativeWindowStart> prepare() {
    return prepareNativeWindow(
        program_,
        [this](const std::string& name) {
          read_.push_back(name);
          auto found = environment_.find(name);
          return found == environment_.end() ? std::nullopt : std::optional(found->second);
        },
        [this] {
          // Goes into the same list as the variable names, which shows whether the search for a
          // runtime was reached.
          read_.push_back("install folders");
          return folders_;
        });
  }

  // Has to stay the first member: the initialisers of program_ and folders_ below use it.
  test::TempDir dir_;
  std::filesystem::path program_ = dir_ / "Tavrin";
  std::filesystem::path dll_;
  std::map<std::string, std::string> environment_;
  InstallFolders folders_{.programFilesX86 = {}, .programFiles = dir_ / "pf", .localAppData = {}};
  std::vector<std::string> read_;
};

TEST_F(NativeWindowStartTest, FindsTheRuntimeAndMakesTheWebviewFolder) {
  auto start = prepare();
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(start->runtimeDll, dll_);
  EXPECT_EQ(start->webviewFolder, program_ / "webview");
  EXPECT_EQ(start->crashMarker, program_ / "webview" / "native-window-crashed");
  EXPECT_TRUE(std::filesystem::is_directory(program_ / "webview"));
  // Preparing only names the marker and does not write it.
  EXPECT_FALSE(std::filesystem::exists(start->crashMarker));
}

TEST_F(NativeWindowStartTest, TheEdgeSwitchLooksAtNothingElse) {
  environment_.emplace("TAVRIN_EDGE_WINDOW", "1");
  std::filesystem::create_directories(program_ / "webview");
  // With a marker also present, the message shows that the switch is checked before it.
  test::writeFile(crashMarkerPath(program_), std::string(crashMarkerText));
  auto start = prepare();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message, "已设置使用 Edge 窗口");
  // The install folders are missing from the list, so they were not asked for.
  EXPECT_EQ(read_, std::vector<std::string>{"TAVRIN_EDGE_WINDOW"});
  EXPECT_EQ(test::readFile(crashMarkerPath(program_)), crashMarkerText);
}

TEST_F(NativeWindowStartTest, AnEmptyEdgeSwitchIsOff) {
  environment_.emplace("TAVRIN_EDGE_WINDOW", "");
  EXPECT_TRUE(prepare());
}

TEST_F(NativeWindowStartTest, AMarkerKeepsEveryStartOnTheBrowserUntilItIsDeleted) {
  // Makes the webview folder, in which the marker is written next.
  ASSERT_TRUE(prepare());
  ASSERT_TRUE(writeCrashMarker(crashMarkerPath(program_)));
  EXPECT_EQ(test::readFile(crashMarkerPath(program_)), crashMarkerText);
  // The comparison above would follow an edit of the constant; the fixed length catches one that
  // changes its size.
  EXPECT_EQ(crashMarkerText.size(), 76u);
  // The second round shows that a refused start does not use up the marker.
  for (int start = 0; start < 2; ++start) {
    auto refused = prepare();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, crashedText);
    EXPECT_TRUE(std::filesystem::exists(crashMarkerPath(program_)));
  }
  removeCrashMarker(crashMarkerPath(program_));
  EXPECT_TRUE(prepare());
}

TEST_F(NativeWindowStartTest, WithoutARuntimeTheSearchTellsWhy) {
  // No folder is known, so there is no root to search although the DLL exists on disk.
  folders_ = {};
  auto start = prepare();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message, "没找到 WebView2 运行时");
}

}  // namespace
}  // namespace tavrin
