#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin::sys {

[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path);

enum class FileMode {
  regular,     // owner read/write, others read (0644 on Linux)
  executable,  // also runnable by everyone (0755 on Linux); on Windows the name decides
  // Readable and writable only by root / Administrators and the account that started the
  // program, for secrets. Linux: 0600, owned by root and given to the account that started the
  // program through pkexec or sudo (startingUserId in sys/account.hpp), when there is one.
  // Windows: a protected access list that grants SYSTEM, Administrators and the current user
  // only, and inherits nothing from the folder.
  userOnly,
  // Readable and writable only by the file's owner (and, on Windows, SYSTEM and Administrators,
  // as for userOnly): for the settings, which hold room codes. On Linux it stays root's even when
  // the program was started on someone's behalf: it is the program's file, not the player's.
  ownerOnly,
};

// Replaces the file's content so that a crash, a full disk or any failed write leaves either the
// old file or the new one, never a mixture: the text goes to a temporary file beside the target,
// is flushed to the disk and then renamed over the target. The mode is set before the rename, so
// a program is never in place without being runnable, and a secret is never readable by others,
// not even for a moment. The temporary file is the target's name followed by ".tmp"; on failure
// it is removed.
[[nodiscard]] Result<void> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view content,
                                               FileMode mode = FileMode::regular);

}  // namespace tavrin::sys
