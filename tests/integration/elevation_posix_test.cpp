// Started without the rights it needs, the program lets go of its port, asks pkexec (a script
// here) for an elevated copy of itself and waits for the answer. A refusal is said and ends the
// program with a failure status.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/program_fixture.hpp"
#include "tests/support/running_processes.hpp"

namespace tavrin {
namespace {

struct Outcome {
  Result<void> exit;
  std::string output;
  std::string pkexecSaw;
  std::string pkexecArguments;  // one a line
  std::string pkexecInput;      // what came on its standard input
  std::string program;          // the copy that was started
};

// The program started as an ordinary user (nobody, when the tests run as root) with only the
// stand-in pkexec of the test on its PATH.
struct Unelevated {
  test::TempDir dir;
  std::filesystem::path record;  // where the stand-in writes down what it saw
  std::filesystem::path program;  // the copy that was started
  Result<sys::Process> process = std::unexpected(Error::of(ErrorKind::other, "not started"));
};

std::unique_ptr<Unelevated> startUnelevated(const std::string& pkexecScript,
                                            std::vector<std::pair<std::string, std::string>> env) {
  auto run = std::make_unique<Unelevated>();
  const auto& dir = run->dir;
  // The build folder may not be open to other users; a copy in a folder of our own is.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto program = dir / "tavrin";
  run->program = program;
  std::filesystem::copy_file(TAVRIN_BINARY, program);
  run->record = dir / "pkexec-saw";
  test::writeFile(dir / "pkexec", pkexecScript);
  std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::all);

  env.emplace_back("PATH", dir.path().string());
  env.emplace_back("TAVRIN_DIR", dir.path().string());
  env.emplace_back("TAVRIN_NO_WINDOW", "1");
  sys::SpawnOptions options{.program = program, .extraEnv = std::move(env)};
  if (::geteuid() == 0) {
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
    options.program = "/usr/bin/setpriv";
  }
  run->process = sys::Process::spawn(options);
  return run;
}

// With a stand-in that writes down whether the port was free when it was asked, and ends with
// the given status.
Outcome askAndEnd(int pkexecStatus, std::vector<std::pair<std::string, std::string>> env = {}) {
  const std::string record = "\"${0%/*}/pkexec-saw\"";
  auto run = startUnelevated(
      "#!/bin/bash\n"
      "if (exec 3<>/dev/tcp/127.0.0.1/47811) 2>/dev/null; then held=held; "
      "else held=free; fi\n"
      "echo \"port $held, $# arguments\" > " +
          record +
          "\n"
          "printf '%s\\n' \"$@\" > " +
          record +
          ".args\n"
          "/bin/cat > " +
          record +
          ".stdin\n"
          "exit " +
          std::to_string(pkexecStatus) + "\n",
      std::move(env));
  Outcome outcome;
  outcome.program = run->program.string();
  if (!run->process) {
    outcome.exit = std::unexpected(run->process.error());
    return outcome;
  }
  while (auto line = run->process->readLine()) outcome.output += *line + "\n";
  outcome.exit = run->process->wait();
  outcome.pkexecSaw = test::readFile(run->record);
  outcome.pkexecArguments = test::readFile(run->record.string() + ".args");
  outcome.pkexecInput = test::readFile(run->record.string() + ".stdin");
  return outcome;
}

TEST(Elevation, ARefusalIsSaidAndFails) {
  auto refused = askAndEnd(126);
  ASSERT_FALSE(refused.exit) << refused.output;
  EXPECT_EQ(refused.exit.error().message, "exit status 1");
  EXPECT_NE(refused.output.find("需要管理员权限才能创建虚拟网卡。\n请用 root 身份运行"),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(refused.pkexecSaw.starts_with("port free,")) << refused.pkexecSaw;
}

TEST(Elevation, AGrantedStartEndsWithTheElevatedProgram) {
  auto granted = askAndEnd(0);
  EXPECT_TRUE(granted.exit) << granted.output;
  EXPECT_EQ(granted.output.find("需要管理员权限"), std::string::npos) << granted.output;
  EXPECT_TRUE(granted.pkexecSaw.starts_with("port free,")) << granted.pkexecSaw;
}

// Every account can read pkexec's command line: it names no folder for the elevated copy (which
// takes none from its user) and no proxy address, which may hold a password and comes on
// standard input instead. pkexec runs the program's own file (what a polkit action names), no
// helper such as env.
TEST(Elevation, NoFolderAndNoProxyOnTheElevatedCommandLine) {
  auto granted = askAndEnd(
      0, {{"https_proxy", "http://user:pa55word@127.0.0.1:9"}, {"NO_PROXY", "intra.example"}});
  EXPECT_TRUE(granted.exit) << granted.output;
  const auto& args = granted.pkexecArguments;
  EXPECT_EQ(args, granted.program + "\n--settings-on-stdin\n") << args;
  EXPECT_EQ(args.find("TAVRIN_DIR"), std::string::npos) << args;
  EXPECT_EQ(args.find("pa55word"), std::string::npos) << args;
  EXPECT_EQ(args.find("intra.example"), std::string::npos) << args;
  EXPECT_NE(granted.pkexecInput.find("https_proxy=http://user:pa55word@127.0.0.1:9\n"),
            std::string::npos)
      << granted.pkexecInput;
  EXPECT_NE(granted.pkexecInput.find("NO_PROXY=intra.example\n"), std::string::npos)
      << granted.pkexecInput;
  EXPECT_NE(granted.pkexecInput.find("TAVRIN_NO_WINDOW=1\n"), std::string::npos)
      << granted.pkexecInput;
}

// pkexec becomes the elevated copy, and that ends its core when a signal asks it to: the stand-in
// starts a child of its own and ends it on SIGINT, SIGTERM or SIGHUP. While the program waits for
// pkexec, a signal to it (or a Ctrl+C, which the terminal sends to its whole process group) must
// reach pkexec too; and the program must still end, not wait on for a pkexec that never ends.
TEST(Elevation, AnInterruptWhileWaitingEndsPkexecAndWhatItStarted) {
  struct Case {
    const char* name;
    int signal;
    bool toTheGroup;  // as the terminal sends Ctrl+C
  };
  const std::string standIn =
      "#!/bin/bash\n"
      "here=\"${0%/*}\"\n"
      "/bin/sleep 120 &\n"
      "child=$!\n"
      "trap 'kill $child; wait $child; exit 130' INT TERM HUP\n"
      "echo \"$$ $child\" > \"$here/pids.tmp\"\n"
      "/bin/mv \"$here/pids.tmp\" \"$here/pids\"\n"
      "wait $child\n";
  for (const Case& c : {Case{"SIGINT", SIGINT, false}, Case{"SIGTERM", SIGTERM, false},
                        Case{"Ctrl+C", SIGINT, true}}) {
    SCOPED_TRACE(c.name);
    auto run = startUnelevated(standIn, {});
    ASSERT_TRUE(run->process) << run->process.error().message;
    const auto pids = run->dir / "pids";
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(pids); }));
    int pkexec = 0;
    int itsChild = 0;
    std::istringstream(test::readFile(pids)) >> pkexec >> itsChild;
    ASSERT_GT(pkexec, 0);
    ASSERT_GT(itsChild, 0);

    const int waiting = run->process->pid();
    ::kill(c.toTheGroup ? -waiting : waiting, c.signal);
    EXPECT_TRUE(test::waitFor([&] { return test::processGone(pkexec); }, std::chrono::seconds(20)));
    EXPECT_TRUE(test::processGone(itsChild));
    // Without the fix the stand-in would sleep on: everything in the group goes now.
    if (!test::processGone(pkexec)) run->process->kill();
    std::string output;
    while (auto line = run->process->readLine()) output += *line + "\n";
    EXPECT_TRUE(run->process->wait()) << output;
  }
}

}  // namespace
}  // namespace tavrin
