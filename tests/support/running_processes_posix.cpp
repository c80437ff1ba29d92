#include "tests/support/running_processes.hpp"

#include <charconv>
#include <fstream>
#include <string>

namespace tavrin::test {

namespace {

// The state letter of /proc/<pid>/stat, or '\0' when the process does not exist.
char processState(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return '\0';
  // "pid (name) S ...": the name may hold blanks and brackets, so the last ')' ends it.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

}  // namespace

std::vector<int> processesRunning(const std::filesystem::path& program) {
  std::error_code error;
  const auto wanted = std::filesystem::canonical(program, error);
  std::vector<int> pids;
  if (error) return pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    std::error_code unreadable;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && exe == wanted && !processGone(pid)) pids.push_back(pid);
  }
  return pids;
}

bool processGone(int pid) {
  char state = processState(pid);
  return state == '\0' || state == 'Z' || state == 'X';
}

}  // namespace tavrin::test
