// Started without the rights it needs, the program lets go of its port, asks pkexec (a script
// here) for an elevated copy of itself and waits for the answer. A refusal is said and ends the
// program with a failure status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/integration/program_fixture.hpp"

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

// Runs the program as an ordinary user (nobody, when the tests run as root) with only the fake
// pkexec on its PATH. The fake writes down whether the port was free when it was asked.
Outcome startUnelevated(int pkexecStatus,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  test::TempDir dir;
  // The build folder may not be open to other users; a copy in a folder of our own is.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto program = dir / "tavrin";
  std::filesystem::copy_file(TAVRIN_BINARY, program);
  const auto record = dir / "pkexec-saw";
  test::writeFile(dir / "pkexec",
                  "#!/bin/bash\n"
                  "if (exec 3<>/dev/tcp/127.0.0.1/47811) 2>/dev/null; then held=held; "
                  "else held=free; fi\n"
                  "echo \"port $held, $# arguments\" > '" + record.string() + "'\n"
                  "printf '%s\\n' \"$@\" > '" + record.string() + ".args'\n"
                  "/bin/cat > '" + record.string() + ".stdin'\n"
                  "exit " + std::to_string(pkexecStatus) + "\n");
  std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::all);

  env.emplace_back("PATH", dir.path().string());
  env.emplace_back("TAVRIN_DIR", dir.path().string());
  env.emplace_back("TAVRIN_NO_WINDOW", "1");
  sys::SpawnOptions options{.program = program, .extraEnv = std::move(env)};
  if (::geteuid() == 0) {
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
    options.program = "/usr/bin/setpriv";
  }
  Outcome outcome;
  outcome.program = program.string();
  auto process = sys::Process::spawn(options);
  if (!process) {
    outcome.exit = std::unexpected(process.error());
    return outcome;
  }
  while (auto line = process->readLine()) outcome.output += *line + "\n";
  outcome.exit = process->wait();
  outcome.pkexecSaw = test::readFile(record);
  outcome.pkexecArguments = test::readFile(record.string() + ".args");
  outcome.pkexecInput = test::readFile(record.string() + ".stdin");
  return outcome;
}

TEST(Elevation, ARefusalIsSaidAndFails) {
  auto refused = startUnelevated(126);
  ASSERT_FALSE(refused.exit) << refused.output;
  EXPECT_EQ(refused.exit.error().message, "exit status 1");
  EXPECT_NE(refused.output.find("需要管理员权限才能创建虚拟网卡。\n请用 root 身份运行"),
            std::string::npos)
      << refused.output;
  EXPECT_TRUE(refused.pkexecSaw.starts_with("port free,")) << refused.pkexecSaw;
}

TEST(Elevation, AGrantedStartEndsWithTheElevatedProgram) {
  auto granted = startUnelevated(0);
  EXPECT_TRUE(granted.exit) << granted.output;
  EXPECT_EQ(granted.output.find("需要管理员权限"), std::string::npos) << granted.output;
  EXPECT_TRUE(granted.pkexecSaw.starts_with("port free,")) << granted.pkexecSaw;
}

// Every account can read pkexec's command line: it names no folder for the elevated copy (which
// takes none from its user) and no proxy address, which may hold a password and comes on
// standard input instead. pkexec runs the program's own file (what a polkit action names), no
// helper such as env.
TEST(Elevation, NoFolderAndNoProxyOnTheElevatedCommandLine) {
  auto granted = startUnelevated(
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

}  // namespace
}  // namespace tavrin
