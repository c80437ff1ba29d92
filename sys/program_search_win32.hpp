#pragma once
// Which file to start for a program name on Windows; for the Windows files of the OS layer only.
// findInPath and systemProgram of sys/process.hpp are defined beside it.

#include <filesystem>

#include "sys/error.hpp"

namespace tavrin::sys::win32 {

// The full path of the program to start: a bare name through the PATH, a relative path from the
// current folder, a name without extension as its ".exe". Only .exe and .com files are started;
// anything else (a batch file above all) is refused with the system's text for a bad program.
[[nodiscard]] Result<std::filesystem::path> resolveProgram(const std::filesystem::path& program);

}  // namespace tavrin::sys::win32
