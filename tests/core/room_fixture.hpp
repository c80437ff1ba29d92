#pragma once
// Room tests with the EasyTier stand-ins: a player's program folder with the fake core, fast
// timings, a fixed machine and the command line the fake core recorded.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/core.hpp"
#include "tests/support/easytier_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

inline CoreTimings fastTimings() {
  using namespace std::chrono_literals;
  return CoreTimings{.pollEvery = 100ms,
                     .cliDeadline = 3000ms,
                     .watchEvery = 50ms,
                     .changeSettles = 120ms,
                     .restartPause = 50ms,
                     .resolveDeadline = 2000ms,
                     .connectTimeout = 2000ms,
                     .nodeCheck = {.handshakeWindow = 1500ms, .askEvery = 100ms}};
}

inline bool contains(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(
      lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// A machine with these interfaces, whatever the test machine has (its networks could overlap
// the room's and end it).
inline CoreEnvironment machineWith(std::vector<sys::NetInterface> interfaces) {
  return CoreEnvironment{.listInterfaces = [interfaces] {
    return Result<std::vector<sys::NetInterface>>(interfaces);
  }};
}

// A home LAN beside loopback: no clash with the rooms of the fake node (10.126.126.0/24).
inline CoreEnvironment homeMachine() {
  return machineWith(
      {{"lo", true, true, {{"127.0.0.1", 8}}}, {"eth0", true, false, {{"192.168.1.20", 24}}}});
}

// One player's program folder: the fake core installed, settings pointing at the node.
struct Player {
  Player(const std::string& nickname, const std::vector<std::string>& peers,
         CoreEnvironment environment = homeMachine(), CoreTimings timings = fastTimings()) {
    installFakeCore(coreDir);
    config.load(dir.path(), [&] { return nickname; });
    config.lock()->peers = peers;
    core = std::make_unique<Core>(coreDir, config, std::move(environment), timings);
  }
  RoomView view() { return core->view(Core::logLimit); }

  TempDir dir;
  std::filesystem::path coreDir = dir / "core";
  ConfigStore config;
  std::unique_ptr<Core> core;
};

// The command line the fake core recorded, without the program; waits until it has at least
// `words` words.
inline std::vector<std::string> recordedArgs(const std::filesystem::path& coreDir,
                                             std::size_t words) {
  std::vector<std::string> args;
  (void)waitFor([&] {
    std::ifstream file(coreDir / "fake-easytier-core.args");
    args.clear();
    for (std::string line; std::getline(file, line);) args.push_back(line);
    return args.size() >= words + 1;
  });
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace tavrin::test
