#pragma once
// The checked program file of a trusted start, for the POSIX files of the OS layer only.

#include <filesystem>

#include "sys/error.hpp"
#include "sys/fd_posix.hpp"

namespace tavrin::sys::posix {

// A program and its folder, opened without following a link and checked through the open
// descriptors. As long as they are held, renaming something else into their place changes
// nothing: the child is started from `file` (execveat) in `folder` (fchdir).
struct CheckedProgram {
  UniqueFd folder;
  UniqueFd file;
};

// Errors: the folder or program is untrusted or a link (message untrustedProgramText), or the
// system's text (a missing program reads "No such file or directory").
[[nodiscard]] Result<CheckedProgram> openTrustedProgram(const std::filesystem::path& program);

}  // namespace tavrin::sys::posix
