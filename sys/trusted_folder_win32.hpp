#pragma once
// The checked program file of a trusted start, for the Windows files of the OS layer only.

#include <filesystem>

#include "sys/error.hpp"
#include "sys/handle_win32.hpp"

namespace tavrin::sys::win32 {

// A program and its folder, opened without following a reparse point (link or junction),
// checked through those handles, and held with write and delete sharing denied: while they are
// open nobody can change, rename or delete either, so CreateProcessW starts the file that was
// checked. Kept until CreateProcessW has returned.
struct CheckedProgram {
  UniqueHandle folder;
  UniqueHandle file;
};

// Errors: the folder or program is untrusted or a reparse point (message untrustedProgramText),
// or the system's text (a missing program reads as the system's "cannot find the file").
[[nodiscard]] Result<CheckedProgram> openTrustedProgram(const std::filesystem::path& program);

// Whether the security of the open file or folder lets only administrators change it: the owner
// is SYSTEM, Administrators or TrustedInstaller, and no allow entry of the DACL that applies to it
// gives anyone else a right to change it (grantsChange). An entry of a kind it cannot judge
// counts against it.
[[nodiscard]] bool onlyAdministratorsCanChange(HANDLE object);

// The rights that would let an account change a file or folder (write, append, add or delete a
// child, change attributes or extended attributes, delete, change the DACL or the owner, and the
// generic rights that include them).
[[nodiscard]] bool grantsChange(unsigned long accessMask);

}  // namespace tavrin::sys::win32
