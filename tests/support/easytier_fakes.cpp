#include "tests/support/easytier_fakes.hpp"

#include <fstream>
#include <stdexcept>

#include "sys/file.hpp"
#include "sys/trusted_folder.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

namespace {

sys::Process startNode() {
  auto process =
      sys::Process::spawn({.program = fakeProgram("easytier-node"),
                           .args = {"--port", "0", "--ignore-stdin"}});
  if (!process) throw std::runtime_error("fake node: " + process.error().message);
  return std::move(*process);
}

}  // namespace

void installFakeCore(const std::filesystem::path& coreDir) {
  // As the installer leaves it: a folder only root / administrators can change, holding programs
  // nobody else can write, or the program refuses to start them.
  if (auto made = sys::makeTrustedFolder(coreDir); !made) {
    throw std::runtime_error("cannot make the core folder: " + made.error().message);
  }
  for (const char* name : {"easytier-core", "easytier-cli"}) {
    auto program = fakeProgram(name);
    const auto target = coreDir / program.filename();
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    using std::filesystem::perms;
    std::filesystem::permissions(target, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
  }
}

void setFakeMode(const std::filesystem::path& coreDir, const nlohmann::json& mode) {
  // Written aside and renamed into place, so a fake never reads half a file.
  if (!sys::writeFileAtomically(coreDir / "fake-easytier.json", mode.dump())) {
    throw std::runtime_error("cannot write the fake mode file");
  }
}

FakeNode::FakeNode() : process_(startNode()) {
  auto port = readReportedPort(process_, "easytier-node");
  if (!port) throw std::runtime_error(port.error().message);
  port_ = *port;
}

std::vector<std::string> cliCalls(const std::filesystem::path& coreDir) {
  std::vector<std::string> calls;
  std::ifstream log(coreDir / "fake-easytier-cli.log");
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

}  // namespace tavrin::test
