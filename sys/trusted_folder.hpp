#pragma once
// Folders that only the machine's administrators can change, for the programs the elevated
// program runs.
//
// The program runs as root / administrator; a program file it starts, or the folder holding it,
// that an ordinary account can write would let that account run code with those rights. A
// trusted folder is owned by root (Linux) or by SYSTEM / Administrators (Windows), is not a link
// or junction, and grants no other account any right to change it. A program that root placed in
// such a folder is trusted in turn. SpawnOptions::trustedProgram makes a start depend on that
// check and runs exactly the file that passed it.

#include <filesystem>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin::sys {

// What a player reads when a program or its folder fails the check.
inline constexpr std::string_view untrustedProgramText =
    "内核文件不安全：别的账户能改动它或它所在的文件夹，已拒绝运行。请重新下载安装内核";

// Creates the folder (and its missing parents) or takes over an existing one, so that only
// administrators can change it: on Linux owned by root and not writable by group or others; on
// Windows a protected DACL granting SYSTEM and Administrators full control and Users read and
// execute, owned by Administrators. A link or junction in the folder's place is removed and a
// real folder made. When the folder was not trusted before, every file in it is removed: anyone
// may have put it there. Errors carry the system's text.
[[nodiscard]] Result<void> makeTrustedFolder(const std::filesystem::path& folder);

// True when the folder is trusted as above (a missing folder, a link or junction is not).
[[nodiscard]] bool isTrustedFolder(const std::filesystem::path& folder);

}  // namespace tavrin::sys
