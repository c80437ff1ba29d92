// Process behaviour that is specific to Windows: the job that ends every child with the program,
// detached starts that stay out of it, and the system's tools.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/console_text.hpp"
#include "sys/path_text.hpp"
#include "sys/process.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
using test::child;

// A handle that waits for a process and can end it; it keeps the pid from being given to another
// process.
class Watched {
 public:
  explicit Watched(int pid)
      : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                              FALSE, static_cast<DWORD>(pid))) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  [[nodiscard]] bool opened() const { return handle_ != nullptr; }
  [[nodiscard]] bool running() const { return ::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  // Generous: only reached in full when the guarantee is broken.
  [[nodiscard]] bool endsWithin(std::chrono::milliseconds limit) const {
    return ::WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  void end() const { ::TerminateProcess(handle_, 1); }

 private:
  HANDLE handle_;
};

// The middle process stands for the program: it starts a core-like child from a thread that
// ends at once and never ends that child itself.
struct Middle {
  Process process;
  int childPid = 0;
};

Middle startMiddle(std::vector<std::string> then) {
  std::vector<std::string> args = {"spawn-in-thread", "60000"};
  args.insert(args.end(), then.begin(), then.end());
  auto process = Process::spawn(child(args));
  EXPECT_TRUE(process) << process.error().message;
  auto line = process->readLine();
  EXPECT_TRUE(line.has_value());
  return Middle{std::move(*process), line ? std::stoi(*line) : 0};
}

TEST(ProcessJob, ChildEndsWhenTheProgramIsKilled) {
  auto middle = startMiddle({"sleep", "60000"});
  Watched child(middle.childPid);
  ASSERT_TRUE(child.opened());
  // The thread that started it has ended long ago; the child lives on with its program.
  EXPECT_TRUE(child.running());

  middle.process.kill();
  EXPECT_FALSE(middle.process.wait());
  EXPECT_TRUE(child.endsWithin(20s));
}

// A player's browser window must survive us; the cores must not.
TEST(ProcessJob, ChildEndsAndDetachedProgramSurvivesWhenTheProgramExits) {
  test::TempDir dir;
  const auto go = dir / "go";
  const auto marker = dir / "marker";
  auto middle = startMiddle({"await", pathToUtf8(go), "detach-and-leave", pathToUtf8(marker)});
  Watched child(middle.childPid);
  ASSERT_TRUE(child.opened());
  test::writeFile(go, "");

  EXPECT_TRUE(middle.process.wait());
  EXPECT_TRUE(child.endsWithin(20s));
  test::writeFile(dir / "marker.go", "");
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(marker) == "alive"; }));
}

TEST(ProcessJob, KilledChildReportsAKill) {
  auto process = Process::spawn(child({"line", "ready", "sleep", "60000"}));
  ASSERT_TRUE(process);
  ASSERT_EQ(process->readLine(), "ready");
  process->kill();
  auto ended = process->wait();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "signal: killed");
}

// A console child cannot be sent Ctrl+C; asked to end, it must not be left running while its
// caller waits for it.
TEST(ProcessJob, InterruptedChildWithoutWindowEnds) {
  auto process = Process::spawn(child({"line", "ready", "sleep", "60000"}));
  ASSERT_TRUE(process);
  ASSERT_EQ(process->readLine(), "ready");
  process->interrupt();
  auto ended = process->wait();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "signal: killed");
}

// Wine's loader starts a console host for a console child and hands it the child's output; a
// child killed while it starts leaves that host running with the pipe open. A child's output must
// end with the child all the same, its last words kept.
class HeldOutput : public ::testing::Test {
 protected:
  // The child first starts the holder and reports its pid.
  std::optional<Process> start(std::vector<std::string> then) {
    std::vector<std::string> args = {"hold-output", "60000"};
    args.insert(args.end(), then.begin(), then.end());
    auto process = Process::spawn(child(args));
    EXPECT_TRUE(process) << process.error().message;
    if (!process) return std::nullopt;
    auto pid = process->readLine();
    EXPECT_TRUE(pid);
    if (pid) watch(std::stoi(*pid));
    return std::move(*process);
  }
  void watch(int holderPid) { holder_.emplace(holderPid); }
  // Without it the case proves nothing.
  [[nodiscard]] bool holderRunning() const { return holder_ && holder_->running(); }
  // Ends the holder: a reader still waiting then finishes, so a failing case does not hang.
  void TearDown() override { endHolder(); }
  void endHolder() {
    if (holder_) holder_->end();
  }

 private:
  std::optional<Watched> holder_;
};

TEST_F(HeldOutput, LinesEndWithAKilledChild) {
  auto process = start({"line", "ready", "sleep", "60000"});
  ASSERT_TRUE(process);
  ASSERT_EQ(process->readLine(), "ready");
  std::atomic<bool> ended = false;
  std::optional<std::string> afterKill = "unset";
  std::jthread reader([&] {
    afterKill = process->readLine();
    ended = true;
  });
  process->kill();
  EXPECT_TRUE(test::waitFor([&] { return ended.load(); }));
  EXPECT_TRUE(holderRunning());
  endHolder();
  reader.join();
  EXPECT_EQ(afterKill, std::nullopt);
}

TEST_F(HeldOutput, LinesEndWithAChildThatExitsAndKeepItsLastWords) {
  auto process = start({"line", "last words", "exit", "0"});
  ASSERT_TRUE(process);
  std::atomic<bool> ended = false;
  std::vector<std::string> lines;
  std::jthread reader([&] {
    while (auto line = process->readLine()) lines.push_back(std::move(*line));
    ended = true;
  });
  EXPECT_TRUE(test::waitFor([&] { return ended.load(); }));
  EXPECT_TRUE(holderRunning());
  endHolder();
  reader.join();
  EXPECT_EQ(lines, std::vector<std::string>{"last words"});
}

TEST_F(HeldOutput, CaptureEndsWithTheChildAndKeepsItsLastWords) {
  auto options = child({"hold-output", "60000", "line", "last words", "exit", "0"});
  auto result = runCapture(options, 20s);
  ASSERT_TRUE(result) << result.error().message;
  auto pid = result->output.substr(0, result->output.find('\n'));
  watch(std::stoi(pid));
  EXPECT_TRUE(holderRunning());
  EXPECT_EQ(result->output, pid + "\nlast words\n");
}

TEST(ProcessWindows, ProgramWithoutExtensionIsItsExe) {
  auto path = test::childProgram();
  path.replace_extension();
  auto result = runCapture(test::programOptions(path, {"line", "found"}), 10s);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->output.starts_with("found")) << result->output;
}

TEST(ProcessWindows, BatchFilesAreNeverStarted) {
  test::TempDir dir;
  test::writeFile(dir / "tool.cmd", "@echo started\r\n");
  EXPECT_FALSE(runCapture(test::programOptions(dir / "tool.cmd"), 10s));
  EXPECT_FALSE(spawnDetached(test::programOptions(dir / "tool.cmd")));
}

TEST(ProcessWindows, SystemToolsComeFromTheSystemFolder) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  auto reg = systemProgram("reg");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->parent_path(), std::filesystem::path(std::wstring(folder, length)));
  EXPECT_EQ(systemProgram("..\\reg"), std::nullopt);
  EXPECT_EQ(systemProgram("tavrin-no-such-tool"), std::nullopt);
}

// The proxy setting is read this way at start: the system's reg.exe, a key with blanks in it.
TEST(ProcessWindows, SystemToolRunsAndAnswers) {
  auto reg = systemProgram("reg");
  ASSERT_TRUE(reg);
  const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
  auto result = runCapture({.program = *reg,
                            .args = {"query", key},
                            .outputEncoding = TextEncoding::console},
                           30s);
  ASSERT_TRUE(result) << result.error().message << " " << result.error().detail;
  EXPECT_NE(result->output.find(R"(\Software\Microsoft\Windows\CurrentVersion\Internet Settings)"),
            std::string::npos)
      << result->output;
}

TEST(ProcessWindows, ConsoleOutputArrivesAsUtf8) {
  // "确定" as a Chinese system's console would write it, and the same word in UTF-8.
  auto options = child({"hex", "c8b7b6a8"});
  options.outputEncoding = TextEncoding::console;
  auto legacy = runCapture(options, 10s);
  ASSERT_TRUE(legacy) << legacy.error().message;
  EXPECT_TRUE(isUtf8(legacy->output));
  EXPECT_NE(legacy->output, "\xc8\xb7\xb6\xa8");

  options.args = {"hex", "e7a1aee5ae9a"};
  auto utf8 = runCapture(options, 10s);
  ASSERT_TRUE(utf8) << utf8.error().message;
  EXPECT_EQ(utf8->output, "确定");
}

}  // namespace
}  // namespace tavrin::sys
