#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin::sys {

[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file's content so that a crash, a full disk or any failed write leaves either the
// old file or the new one, never a mixture: the text goes to a temporary file beside the target,
// is flushed to the disk and then renamed over the target. The file gets the permissions
// owner read/write, others read. On failure the temporary file is removed.
[[nodiscard]] Result<void> writeFileAtomically(const std::filesystem::path& path,
                                               std::string_view content);

// Lets everyone run the file and its owner change it (0755 on Linux), so that an unpacked program
// can be started; nothing to do on Windows, where the name decides.
[[nodiscard]] Result<void> markExecutable(const std::filesystem::path& path);

}  // namespace tavrin::sys
