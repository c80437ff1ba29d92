/*
 * Fills in just the program and its arguments and starts nothing, so a test can still change the
 * other spawn fields first. child() is programOptions() with the fake's path already put in.
 */
#pragma once
// Spawn options for tests/fakes/child_program, the small program the process tests drive.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sys/process.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

inline std::filesystem::path childProgram() { return fakeProgram("child_program"); }

inline sys::SpawnOptions programOptions(std::filesystem::path program,
                                        std::vector<std::string> args = {}) {
  sys::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  return options;
}

inline sys::SpawnOptions child(std::vector<std::string> args) {
  return programOptions(childProgram(), std::move(args));
}

}  // namespace tavrin::test
