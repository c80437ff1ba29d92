// Process behaviour that is specific to POSIX systems: system error texts, process groups, signals,
// descriptor inheritance and the PATH layout.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sys/process.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/running_processes.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::child;
using test::childProgram;
using test::programOptions;
SpawnOptions shell(std::string script) {
  return programOptions("/bin/sh", {"-c", std::move(script)});
}

// Reads until the pipe closes, so it returns only when no process holds the write end any more.
// Each line gets its "\n" back, even a last one that came without it.
std::string readAll(Process& process) {
  std::string text;
  while (auto line = process.readLine()) text += *line + "\n";
  return text;
}

struct SpawnFailureCase {
  const char* name;
  const char* program;  // "tmp/..." lies in the test's folder, "child" is the test program
  const char* workingDir;
  const char* message;
};

void PrintTo(const SpawnFailureCase& c, std::ostream* out) { *out << c.name; }

// Turns a table entry into a path once the test's folder exists, as the table itself is built
// before that. "tmp/missing" loses its first four characters and becomes "missing" inside the
// folder; "tmp/" leaves an empty rest and so names the folder itself. Other names pass unchanged,
// which leaves the PATH lookup to spawn.
std::filesystem::path programFor(std::string_view program, const test::TempDir& dir) {
  if (program == "child") return childProgram();
  if (program.starts_with("tmp/")) return dir / std::string(program.substr(4));
  return std::string(program);
}

class ProcessSpawnFailure : public testing::TestWithParam<SpawnFailureCase> {};

TEST_P(ProcessSpawnFailure, ReportsSystemTextFromSpawn) {
  const auto& param = GetParam();
  test::TempDir dir;
  test::writeFile(dir / "plain-file", "#!/bin/sh\necho should not run\n");
  // With no execute bit at all, even root is refused, so the row gives the same result under
  // either account.
  std::filesystem::permissions(
      dir / "plain-file", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto options = programOptions(programFor(param.program, dir));
  if (*param.workingDir != '\0') options.workingDir = dir / param.workingDir;
  auto process = Process::spawn(options);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().message, param.message);
}

// The last row uses a program that exists, so its error can only come from entering the working
// folder. It has the same text as a missing program.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProcessSpawnFailure,
    testing::Values(SpawnFailureCase{"MissingFile", "tmp/missing", "", "No such file or directory"},
                    SpawnFailureCase{"NotExecutable", "tmp/plain-file", "", "Permission denied"},
                    SpawnFailureCase{"IsAFolder", "tmp/", "", "Permission denied"},
                    SpawnFailureCase{"NameNotInPath", "tavrin-no-such-program", "",
                                     "No such file or directory"},
                    SpawnFailureCase{"MissingWorkingFolder", "child", "missing",
                                     "No such file or directory"}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessPosix, KillEndsTheWholeProcessGroup) {
  // The background sleep is a grandchild holding the pipe (started before "ready" is printed):
  // readLine ends only once it is gone too.
  auto process = Process::spawn(shell("sleep 5 & echo ready; sleep 5"));
  ASSERT_TRUE(process);
  ASSERT_EQ(process->readLine(), "ready");
  // Both sleeps last 5 s. An end of output within 3 s therefore shows that the kill closed the
  // pipe, not that the sleeps ran out.
  auto started = Clock::now();
  process->kill();
  EXPECT_EQ(process->readLine(), std::nullopt);
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(process->wait().error().message, "signal: killed");
}

struct SignalCase {
  const char* signal;
  const char* message;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.signal; }

class ProcessSignalText : public testing::TestWithParam<SignalCase> {};

TEST_P(ProcessSignalText, NamesTheSignal) {
  // The shell expands $$ to its own pid and so signals itself. If the signal did not end it, the
  // sleep would finish, the shell would exit with 0 and the check for a failed wait would catch
  // it.
  auto process = Process::spawn(shell(std::string("kill -") + GetParam().signal + " $$; sleep 5"));
  ASSERT_TRUE(process);
  auto result = process->wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, GetParam().message);
}

// KILL and TERM have a wording of their own; HUP stands for the signals reported by number, and
// SIGHUP is 1.
INSTANTIATE_TEST_SUITE_P(Signals, ProcessSignalText,
                         testing::Values(SignalCase{"KILL", "signal: killed"},
                                         SignalCase{"TERM", "signal: terminated"},
                                         SignalCase{"HUP", "signal 1"}),
                         [](const auto& info) { return std::string(info.param.signal); });

TEST(ProcessPosix, ChildGetsNullStdinAndNoOtherDescriptors) {
  test::TempDir dir;
  auto leakyPath = dir / "leaky-descriptor";
  // fopen without the "e" flag opens without close-on-exec, as much library code does.
  std::FILE* leaky = std::fopen(leakyPath.c_str(), "w");
  ASSERT_NE(leaky, nullptr);
  // Here $$ is the pid of the spawned shell, so the listing shows what that process holds. The
  // leaky file stays open until the listing has been read, which makes it available for inheriting
  // at the moment of the spawn.
  auto process = Process::spawn(shell("ls -l /proc/$$/fd/"));
  ASSERT_TRUE(process);
  auto listing = readAll(*process);
  std::fclose(leaky);
  EXPECT_TRUE(process->wait());
  EXPECT_NE(listing.find("0 -> /dev/null"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("leaky-descriptor"), std::string::npos) << listing;
}

// The signals from 32 up to SIGRTMIN belong to the C library (thread cancellation, set*id), which
// refuses to change them and installs its own handlers when it needs them. `make` starts its
// commands with them ignored, and that passes through fork and exec, so they are left out here.
std::string withoutLibrarySignals(const std::string& report) {
  std::istringstream lines(report);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    auto mask = std::stoull(line.substr(tab + 1), nullptr, 16);
    for (int number = 32; number < SIGRTMIN; ++number) mask &= ~(1ULL << (number - 1));
    out += line.substr(0, tab) + " " + std::to_string(mask) + "\n";
  }
  return out;
}

// The program ignores SIGPIPE (and whoever started it may have had it ignore others, as nohup
// does SIGHUP); the fork thread blocks every signal. A child must start with none of that: an
// ignored signal passes through exec. Every way of starting a child reports its own mask.
TEST(ProcessPosix, ChildrenStartWithNoSignalIgnoredOrBlocked) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  struct sigaction savedUsr2 {};
  sigaction(SIGPIPE, &ignore, &savedPipe);
  sigaction(SIGUSR2, &ignore, &savedUsr2);
  test::TempDir dir;
  const std::string report = "grep -E '^Sig(Ign|Blk)' /proc/self/status";
  const std::string expected = "SigBlk: 0\nSigIgn: 0\n";

  auto spawned = Process::spawn(shell(report));
  ASSERT_TRUE(spawned);
  const auto fromSpawn = readAll(*spawned);
  auto captured = runCapture(shell(report), 10s);
  ASSERT_TRUE(
      spawnDetached(shell(report + " > " + (dir / "detached").string() + ".tmp && mv " +
                          (dir / "detached").string() + ".tmp " + (dir / "detached").string())));
  const bool detachedReported =
      test::waitFor([&] { return std::filesystem::exists(dir / "detached"); });

  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigaction(SIGUSR2, &savedUsr2, nullptr);
  EXPECT_EQ(withoutLibrarySignals(fromSpawn), expected) << fromSpawn;
  ASSERT_TRUE(captured) << captured.error().message;
  EXPECT_EQ(withoutLibrarySignals(captured->output), expected) << captured->output;
  ASSERT_TRUE(detachedReported);
  const auto detached = test::readFile(dir / "detached");
  EXPECT_EQ(withoutLibrarySignals(detached), expected) << detached;
}

TEST(ProcessPosix, DestructorKillsAndReapsChild) {
  int pid = 0;
  {
    auto process = Process::spawn(child({"sleep", "10000"}));
    ASSERT_TRUE(process);
    // Kept outside the block, because the Process is destroyed at its end. The check that the
    // /proc entry exists now gives meaning to its absence later.
    pid = process->pid();
    ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  }
  // A zombie would still have its /proc entry.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

// Pids of the processes whose parent is this test process, from /proc/<pid>/stat.
std::vector<int> childrenOfThisProcess() {
  // The /proc/self link reads as the pid of whichever process reads it.
  int self = std::stoi(std::filesystem::read_symlink("/proc/self").string());
  std::vector<int> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in brackets and may itself hold blanks or brackets, so
    // the last ')' is the one that ends it. From "42 (a) b) S 7" the rest is " S 7": state S,
    // parent 7.
    auto close = text.rfind(')');
    // A process that ended after the folder was listed gives no text and is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == self) children.push_back(std::stoi(name));
  }
  return children;
}

TEST(ProcessPosix, SpawnDetachedLeavesNoChildBehind) {
  test::TempDir dir;
  auto marker = dir / "marker";
  auto result = spawnDetached(child({"write", marker.string(), "ran", "sleep", "3000"}));
  ASSERT_TRUE(result) << result.error().message;
  // The marker shows that the program runs, and it then sleeps for 3 s, so it should still be
  // alive when the children are listed. An ended child that nobody reaped would be listed too.
  ASSERT_TRUE(test::waitFor([&] { return test::readFile(marker) == "ran"; }));
  EXPECT_TRUE(childrenOfThisProcess().empty());
}

// However the program ends (here: it leaves without ending its child, as a crash would), the
// kernel ends the children it started.
TEST(ProcessPosix, ChildrenEndWithTheProgram) {
  auto output = runCapture(child({"spawn-and-leave", "60000"}), 10s);
  ASSERT_TRUE(output) << output.error().message;
  const int grandchild = std::stoi(output->output);
  // The grandchild was told to sleep for 60 s, so being gone within 3 s cannot be its normal end.
  EXPECT_TRUE(test::waitFor([&] { return test::processGone(grandchild); }, 3s));
}

TEST(ProcessPosix, FindInPathTakesFirstExecutableRegularFile) {
  test::TempDir dir;
  for (auto folder : {"plain", "folder", "program", "later"})
    std::filesystem::create_directory(dir / folder);
  test::writeFile(dir / "plain/tool", "not executable");
  std::filesystem::create_directory(dir / "folder/tool");
  for (auto path : {"program/tool", "later/tool"}) {
    test::writeFile(dir / path, "#!/bin/sh\n");
    std::filesystem::permissions(dir / path, std::filesystem::perms::owner_all);
  }
  // Each entry before "program" is a trap the search must step over: a folder that does not exist,
  // a file without execute permission and a directory called tool. "later" holds a second good
  // match, which shows that the first one wins.
  auto path = (dir / "missing").string() + ":" + (dir / "plain").string() + ":" +
              (dir / "folder").string() + ":" + (dir / "program").string() + ":" +
              (dir / "later").string();
  // The search runs in a child, so this process keeps its own PATH.
  auto options = child({"which", "tool", "which", "other", "which", (dir / "later/tool").string()});
  options.extraEnv = {{"PATH", path}};
  auto result = runCapture(options, 5s);
  ASSERT_TRUE(result) << result.error().message;
  // One line per "which": the first match, nothing for an unknown name, and a name given as a full
  // path returned as it is.
  EXPECT_EQ(result->output,
            (dir / "program/tool").string() + "\n<none>\n" + (dir / "later/tool").string() + "\n");
  EXPECT_TRUE(findInPath("sh"));
}

// A shell reads an empty PATH entry as the working folder, which anyone may have filled: the
// program, running as root, never looks there.
TEST(ProcessPosix, FindInPathSkipsEmptyEntries) {
  test::TempDir dir;
  test::writeFile(dir / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
  // Empty entries at the start, in the middle and at the end, then a PATH that is empty as a
  // whole. ":/nonexistent" splits into "" and "/nonexistent"; as the latter holds nothing, only a
  // look into the working folder could find the tool.
  for (const char* path : {":/nonexistent", "/nonexistent::/nonexistent", "/nonexistent:", ""}) {
    auto options = child({"which", "tool"});
    options.workingDir = dir.path();
    options.extraEnv = {{"PATH", path}};
    auto result = runCapture(options, 5s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->output, "<none>\n") << "PATH=" << path;
  }
}

}  // namespace
}  // namespace tavrin::sys
