#pragma once
// What runs on the machine, for tests that check that no child outlives the program.

#include <filesystem>
#include <vector>

namespace tavrin::test {

// The processes (pids) running the program file at this path, zombies excluded.
std::vector<int> processesRunning(const std::filesystem::path& program);

// True when no process has this pid any more (a zombie counts as gone).
bool processGone(int pid);

}  // namespace tavrin::test
