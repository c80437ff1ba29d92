#pragma once
// The EasyTier release package: its file name, its digest check, unpacking it into the core
// folder, and what counts as an installed core.
//
// Nothing here keeps state or takes a lock; every function may run on any thread.

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin {

// Asset name → expected SHA-256 as 64 lower-case hexadecimal characters.
using DigestTable = std::map<std::string, std::string, std::less<>>;

// "easytier-<os>-x86_64-<version>.zip"
[[nodiscard]] std::string assetName(std::string_view osWord, std::string_view version);

// The two programs the core folder must hold, with the platform's suffix.
[[nodiscard]] std::string coreProgramName();
[[nodiscard]] std::string cliProgramName();

// True when both programs exist in the folder.
[[nodiscard]] bool coreInstalled(const std::filesystem::path& coreDir);

// Files the program never needs (the web console of the package): a lower-cased name that
// begins with "easytier-web".
[[nodiscard]] bool unneeded(std::string_view name);

// Removes every unneeded file directly inside the folder, and every file whose name ends with
// ".tmp" (left by a replacement that never finished); a missing folder, one that others can
// change (sys/trusted_folder.hpp) or a file that cannot be removed is passed over in silence.
void cleanCore(const std::filesystem::path& coreDir);

// Success when the table has a digest for the name; else "不认识 <name> 这个安装包，不敢装".
[[nodiscard]] Result<void> knownAsset(const DigestTable& digests, std::string_view name);

// Success only for a name in the table whose digest matches the data.
[[nodiscard]] Result<void> verifyAsset(const DigestTable& digests, std::string_view name,
                                       std::span<const std::byte> data);

// Unpacks an already verified package into the folder, which is made (or made again) one that
// only administrators can change, losing its files if it was not: folder structure flattened, unneeded
// files and names with ".." or ":" skipped, each file replaced whole and already executable (a
// failure never leaves half a program, nor one that cannot run), then VERSION.txt. Succeeds when
// the core program is there afterwards.
[[nodiscard]] Result<void> unpackPackage(std::span<const std::byte> data,
                                         const std::filesystem::path& coreDir,
                                         std::string_view version);

}  // namespace tavrin
