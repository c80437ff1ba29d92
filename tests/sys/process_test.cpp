#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::child;
using test::childProgram;
using test::programOptions;

// Tests the optional, not the text, so an empty line is stored like any other and only the end of
// the output stops the loop.
std::vector<std::string> readAll(Process& process, std::size_t maxLine) {
  std::vector<std::string> lines;
  while (auto line = process.readLine(maxLine)) lines.push_back(std::move(*line));
  return lines;
}

// args is a script for the child, mostly pairs such as "line", "a". lines is what
// readLine(maxLine) must then return, in order and without line ends.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t maxLine;
  std::vector<std::string> lines;
};

// Without this, a failing row would be printed as raw bytes or not readably at all.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ProcessReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProcessReadLine, SplitsJoinedOutputIntoLines) {
  const auto& param = GetParam();
  auto process = Process::spawn(child(param.args));
  ASSERT_TRUE(process) << process.error().message;
  auto lines = readAll(*process, param.maxLine);
  // Must stop the test on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(lines.size(), param.lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Compared by size first so a failure with the long rows stays readable.
    ASSERT_EQ(lines[i].size(), param.lines[i].size()) << "line " << i;
    EXPECT_EQ(lines[i], param.lines[i]) << "line " << i;
  }
  EXPECT_TRUE(process->wait());
}

// The limit counts text only: "abc" with CR LF fits a limit of 3 uncut. "abcdef" is cut to "abc",
// its rest is dropped, and the next read starts at "gh". The long row writes 3 MiB against a limit
// of 1 MiB, so 2 MiB must be thrown away before "after" can be read.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcessReadLine,
    testing::Values(
        LineCase{"LfAndCrLf",
                 {"line", "a", "crlf", "b", "line", "", "crlf", ""},
                 100,
                 {"a", "b", "", ""}},
        LineCase{"LastLineWithoutLf", {"line", "a", "raw", "tail"}, 100, {"a", "tail"}},
        LineCase{"CrNotBeforeLfKept",
                 {"raw", "a\rb", "line", "c", "raw", "end\r"},
                 100,
                 {"a\rbc", "end\r"}},
        LineCase{"CrLfLineExactlyAtLimit", {"crlf", "abc", "line", "de"}, 3, {"abc", "de"}},
        LineCase{"LineCutAtLimit", {"crlf", "abcdef", "line", "gh"}, 3, {"abc", "gh"}},
        LineCase{"StderrJoinedInOrder",
                 {"line", "out", "stderr", "err", "line", "out2"},
                 100,
                 {"out", "err", "out2"}},
        LineCase{"NoOutput", {}, 100, {}},
        // Each reaches the child as one argument, exactly (Windows passes one command line).
        LineCase{"ArgumentsReachTheChildUnchanged",
                 {"line", "a b", "line", "say \"hi\"", "line", R"(C:\Program Files\)", "line",
                  R"(a\"b)", "line", "\t", "line", "", "line", "end"},
                 100,
                 {"a b", "say \"hi\"", R"(C:\Program Files\)", R"(a\"b)", "\t", "", "end"}},
        // Longer than the pipe and the read buffer: the rest must be drained, not block the child.
        LineCase{"LongLineCutAndNextLineIntact",
                 {"longline", "3145728"},
                 1 << 20,
                 {std::string(1 << 20, 'x'), "after"}}),
    [](const auto& info) { return info.param.name; });

TEST(Process, WaitReportsExitCode) {
  auto ok = Process::spawn(child({"exit", "0"}));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->wait());

  // The line is left unread on purpose: wait() must give the exit status without the output being
  // drained first.
  auto failed = Process::spawn(child({"line", "x", "exit", "3"}));
  ASSERT_TRUE(failed);
  auto result = failed->wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exit status 3");
  // Waiting again gives the same verdict instead of a second waitpid.
  EXPECT_EQ(failed->wait().error().message, "exit status 3");
}

TEST(Process, KillWakesReaderAndEveryWaiter) {
  auto process = Process::spawn(child({"line", "ready", "sleep", "10000"}));
  ASSERT_TRUE(process);
  ASSERT_EQ(process->readLine(), "ready");

  // Starts with a value, so finding it empty later proves that the reader returned and saw the end
  // of the output.
  std::optional<std::string> afterKill = "unset";
  Result<void> otherWait;
  {
    // The threads may reach their calls before or after the kill, and either order must give the
    // same results. Both are joined at the end of the block, which is why the two variables can be
    // read below without a lock.
    std::jthread reader([&] { afterKill = process->readLine(); });
    std::jthread waiter([&] { otherWait = process->wait(); });
    process->kill();
    auto result = process->wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "signal: killed");
  }
  EXPECT_EQ(afterKill, std::nullopt);
  ASSERT_FALSE(otherWait);
  EXPECT_EQ(otherWait.error().message, "signal: killed");
  process->kill();  // after reaping: nothing to signal, nothing breaks
}

TEST(Process, RunsInWorkingFolderWithExtraEnvironment) {
  test::TempDir dir;
  auto options = child({"cwd", "env", "TAVRIN_TEST_ADDED", "env", "PATH"});
  options.workingDir = dir.path();
  // One name is new and one already exists in most environments: the second must replace the
  // inherited value, not extend it.
  options.extraEnv = {{"TAVRIN_TEST_ADDED", "hello world"}, {"PATH", "/replaced"}};
  auto process = Process::spawn(options);
  ASSERT_TRUE(process) << process.error().message;
  auto lines = readAll(*process, 4096);
  ASSERT_EQ(lines.size(), 3u);
  // Compares the folders themselves, as the text may differ when the temporary folder is reached
  // through a link.
  EXPECT_TRUE(std::filesystem::equivalent(lines[0], dir.path())) << lines[0];
  EXPECT_EQ(lines[1], "hello world");
  EXPECT_EQ(lines[2], "/replaced");
  EXPECT_TRUE(process->wait());
}

// Probe cores start several at once. A child that inherited a sibling's pipe end would hold that
// sibling's output open until it ends itself: the reader below would then wait for the sleepers
// (whose "await" gives up after a minute) and they would end with status 3 instead of 0.
TEST(Process, SiblingsStartedTogetherKeepTheirOutputApart) {
  test::TempDir dir;
  const auto go = dir / "go";
  std::vector<Process> sleepers;
  std::mutex sleepersLock;
  {
    std::vector<std::jthread> starters;
    // Six threads with five rounds each leave 30 sleepers alive while 30 quick children come and
    // go, so many spawns overlap.
    for (int i = 0; i < 6; ++i) {
      starters.emplace_back([&] {
        for (int round = 0; round < 5; ++round) {
          auto sleeper = Process::spawn(child({"await", go.string()}));
          auto quick = Process::spawn(child({"line", "quick"}));
          ASSERT_TRUE(sleeper && quick);
          {
            // Guards the shared vector only. The spawns stay outside the lock, since they are what
            // has to run at the same time.
            std::lock_guard lock(sleepersLock);
            sleepers.push_back(std::move(*sleeper));
          }
          EXPECT_EQ(quick->readLine(), "quick");
          // This is the read that would hang if a sleeper had inherited the write end of this
          // pipe.
          EXPECT_EQ(quick->readLine(), std::nullopt);
          EXPECT_TRUE(quick->wait());
        }
      });
    }
  }
  // Written only after the starters have been joined: releasing the sleepers earlier would close
  // any inherited pipe ends and hide the error.
  test::writeFile(go, "");
  for (auto& sleeper : sleepers) EXPECT_TRUE(sleeper.wait());
}

TEST(Process, UncapturedChildHasNoLines) {
  auto options = child({"exit", "0"});
  options.captureOutput = false;
  auto process = Process::spawn(options);
  ASSERT_TRUE(process);
  // With no pipe to read, the answer must be an immediate end of output, not an error or a block.
  EXPECT_EQ(process->readLine(), std::nullopt);
  EXPECT_TRUE(process->wait());
}

TEST(Process, MissingProgramFailsInSpawn) {
  test::TempDir dir;
  auto process = Process::spawn(programOptions(dir / "no-such-program"));
  ASSERT_FALSE(process);
  // The wording depends on the system, so only its presence is checked.
  EXPECT_FALSE(process.error().message.empty());
}

// What no system could carry as meant is refused by every way of starting, before anything runs:
// a NUL byte would cut an argument short or, in a Windows environment block, start a variable of
// its own; a name with "=" sets another variable than the one named.
TEST(Process, OptionsNoSystemCouldCarryAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t inputSize;
    const char* message;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"NUL in an argument", {"line", "a" + nul + "b"}, {}, 0, "启动参数里有不能用的字符"},
      {"NUL in a value", {}, {{"TAVRIN_X", "a" + nul + "OTHER=b"}}, 0, "启动参数里有不能用的字符"},
      {"= in a name", {}, {{"PATH=x", "y"}}, 0, "启动参数里有不能用的字符"},
      {"empty name", {}, {{"", "y"}}, 0, "启动参数里有不能用的字符"},
      {"input over 64 KiB", {}, {}, 64 * 1024 + 1, "交给程序的输入太长"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto marker = dir / "ran";
    auto options = child(c.args);
    options.args.insert(options.args.begin(), {"write", marker.string(), "ran"});
    options.extraEnv = c.env;
    options.standardInput = std::string(c.inputSize, 'i');
    auto spawned = Process::spawn(options);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().message, c.message);
    auto captured = runCapture(options, 5s);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().message, c.message);
    if (c.inputSize == 0) {  // a detached start takes no input
      auto detached = spawnDetached(options);
      ASSERT_FALSE(detached);
      EXPECT_EQ(detached.error().message, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST(Process, InputOfExactlyTheLargestSizeIsTaken) {
  auto options = child({"env", "UNUSED_NAME"});
  options.standardInput = std::string(64 * 1024, 'i');
  auto result = runCapture(options, 5s);
  EXPECT_TRUE(result) << result.error().message;
}

TEST(RunCapture, ReturnsJoinedOutputOnSuccess) {
  auto result = runCapture(child({"line", "out", "stderr", "err", "crlf", "out2"}), 5s);
  ASSERT_TRUE(result) << result.error().message;
  // Standard output and error share one stream in the order written. Unlike readLine, the text
  // keeps its line ends, including the CR.
  EXPECT_EQ(result->output, "out\nerr\nout2\r\n");
}

TEST(RunCapture, ReadsLargeOutputCompletely) {
  // 4 MiB is far more than a pipe holds, so the child can finish only if its output is read while
  // it runs. Waiting first and reading afterwards would end at the deadline.
  constexpr std::size_t size = 4 << 20;
  auto result = runCapture(child({"flood", std::to_string(size)}), 10s);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->output.size(), size);
}

TEST(RunCapture, NonZeroExitIsAnError) {
  auto result = runCapture(child({"line", "what went wrong", "exit", "3"}), 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exit status 3");
  // A failed result has no output field to look at, so what the program printed travels in the
  // error's detail.
  EXPECT_NE(result.error().detail.find("what went wrong"), std::string::npos);
}

TEST(RunCapture, KillsChildAtDeadline) {
  auto started = Clock::now();
  // The child would sleep for 10 s. Ending under 3 s shows it was killed, and the lower bound
  // shows it was not given up early.
  auto result = runCapture(child({"line", "started", "sleep", "10000"}), 300ms);
  auto elapsed = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::timeout);
  EXPECT_EQ(result.error().message, "timeout");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
}

TEST(RunCapture, StopRequestKillsChild) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto started = Clock::now();
  auto result = runCapture(child({"sleep", "10000"}), 10s, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::canceled);
  EXPECT_LT(Clock::now() - started, 3s);

  // The source stays stopped, so this call begins with a token that has already fired and must not
  // report success.
  auto already = runCapture(child({"line", "never"}), 10s, stop.get_token());
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error().kind, ErrorKind::canceled);
}

TEST(RunCapture, ReturnsWhenChildExitsWhileGrandchildHoldsPipe) {
  auto started = Clock::now();
  // The grandchild sleeps past the deadline: waiting for the end of the pipe would time out.
  auto result = runCapture(child({"line", "before", "spawn-grandchild", "3000"}), 2500ms);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->output, "before\ngrandchild started\n");
  // Less than both the grandchild's 3 s sleep and the 2.5 s deadline, so the return can only
  // follow from the direct child's exit.
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST(RunCapture, SpawnFailureIsReported) {
  test::TempDir dir;
  auto result = runCapture(programOptions(dir / "no-such-program"), 5s);
  ASSERT_FALSE(result);
  // Keeps a program that could not start apart from one that ran into its deadline or was
  // canceled.
  EXPECT_EQ(result.error().kind, ErrorKind::other);
}

TEST(SpawnDetached, StartsProgramWithoutWaitingForIt) {
  test::TempDir dir;
  auto marker = dir / "marker";
  auto started = Clock::now();
  auto result = spawnDetached(child({"write", marker.string(), "ran", "sleep", "3000"}));
  ASSERT_TRUE(result) << result.error().message;
  // The program sleeps for 3 s after writing, so a return within 2 s means nobody waited for its
  // end. The marker may appear later than that return, hence the polling below.
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(marker) == "ran"; }));
}

// Cores are started from short-lived tasks; a child must live as long as its Process, not as
// long as the thread that happened to start it.
TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  test::TempDir dir;
  const auto go = dir / "go";
  std::optional<Process> started;
  // Joined at once, so the starting thread is gone before the go file is written. Linux ties a
  // parent-death signal to the thread that forked, not to the whole process, and a child bound
  // that way would die here without printing its line.
  std::thread([&] {
    auto process = Process::spawn(child({"await", go.string(), "line", "still here"}));
    if (process) started.emplace(std::move(*process));
  }).join();
  // A failed spawn in the thread leaves the optional empty, and this is where it shows.
  ASSERT_TRUE(started.has_value());
  test::writeFile(go, "");
  EXPECT_EQ(started->readLine(), "still here");
  EXPECT_TRUE(started->wait());
}

// A player's browser window must survive us, whatever way we end.
TEST(SpawnDetached, ProgramOutlivesItsStarter) {
  test::TempDir dir;
  const auto marker = dir / "marker";
  ASSERT_TRUE(runCapture(child({"detach-and-leave", marker.string()}), 10s));
  // Created only after runCapture has returned, so the starter has already ended when the file
  // appears.
  test::writeFile(dir / "marker.go", "");
  EXPECT_TRUE(test::waitFor([&] { return test::readFile(marker) == "alive"; }));
}

TEST(SpawnDetached, MissingProgramIsAnError) {
  test::TempDir dir;
  EXPECT_FALSE(spawnDetached(programOptions(dir / "no-such-program")));
}

TEST(FindInPath, AbsentNameIsNotFound) {
  EXPECT_EQ(findInPath("tavrin-no-such-program-anywhere"), std::nullopt);
  // Joined to a PATH folder, an empty name would give the folder itself, which must not count as a
  // program.
  EXPECT_EQ(findInPath(""), std::nullopt);
}

}  // namespace
}  // namespace tavrin::sys
