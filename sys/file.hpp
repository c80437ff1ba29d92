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
};

// Replaces the file's content so that a crash, a full disk or any failed write leaves either the
// old file or the new one, never a mixture: the text goes to a temporary file beside the target,
// is flushed to the disk and then renamed over the target. The mode is set before the rename, so
// a program is never in place without being runnable. The temporary file is the target's name
// followed by ".tmp"; on failure it is removed.
[[nodiscard]] Result<void> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view content,
                                               FileMode mode = FileMode::regular);

}  // namespace tavrin::sys
