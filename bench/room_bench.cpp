// What a room costs the program itself: CPU time per minute of a running room (the CLI children
// it starts every 2 s are not counted) and resident memory after many log lines (the log tails
// are bounded, so it must stay flat).
//
//   room_bench FAKES_DIR [SECONDS]
//
// FAKES_DIR holds the EasyTier stand-ins built with the tests (easytier-core, easytier-cli,
// easytier-node). Prints one line per figure.
#include <cstdio>
#include <filesystem>
#include <thread>

#include "config/config.hpp"
#include "core/core.hpp"
#include "sys/os.hpp"
#include "sys/process.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: room_bench FAKES_DIR [SECONDS]\n");
    return 2;
  }
  const fs::path fakes = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const fs::path folder = fs::temp_directory_path() / "tavrin-room-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "core");
  // The program starts only programs nobody but root can change, from a folder nobody else can
  // write: both are left that way whatever the umask.
  fs::permissions(folder / "core", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  for (const char* name : {"easytier-core", "easytier-cli"}) {
    fs::copy_file(fakes / name, folder / "core" / name);
  }

  auto node = sys::Process::spawn(
      {.program = fakes / "easytier-node", .args = {"--port", "0", "--ignore-stdin"}});
  if (!node) return 1;
  auto portLine = node->readLine();
  if (!portLine || !portLine->starts_with("PORT ")) return 1;

  ConfigStore config;
  config.load(folder, [] { return std::string("bench"); });
  config.lock()->peers = {"tcp://127.0.0.1:" + portLine->substr(5)};
  Core core(folder / "core", config);
  if (!core.Start("ABC234", true)) return 1;
  // Let the room come up before measuring the steady state.
  for (int i = 0; i < 100 && core.view(0).myIP.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  auto cpuBefore = sys::processCpuTime();
  auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = std::chrono::duration<double>(sys::processCpuTime() - cpuBefore).count();
  double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  std::printf("room: own CPU %.3f s per minute = %.3f %% of one core (goal: under 0.5 %%)\n",
              cpu * 60 / wall, cpu / wall * 100);

  auto rssBefore = sys::residentMemoryBytes().value_or(0);
  const std::string line(120, 'x');
  for (int i = 0; i < 10'000; ++i) core.addLog(line + std::to_string(i));
  auto rssAfter10k = sys::residentMemoryBytes().value_or(0);
  for (int i = 0; i < 100'000; ++i) core.addLog(line + std::to_string(i));
  auto rssAfter110k = sys::residentMemoryBytes().value_or(0);
  std::printf(
      "room: resident memory %.1f MiB before, %.1f MiB after 10 000 log lines, "
      "%.1f MiB after 110 000 (goal: flat)\n",
      rssBefore / 1048576.0, rssAfter10k / 1048576.0, rssAfter110k / 1048576.0);
  core.Stop();
  fs::remove_all(folder);
  return 0;
}
