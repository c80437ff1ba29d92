#pragma once
// Which folder the program keeps its settings, its browser profile and its core in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sys/installed_layout.hpp"

namespace tavrin {

// The folder the program uses when TAVRIN_DIR names none: for a packaged program (one in the
// layout's program folder, or one with the layout's marker beside it) the layout's data folder,
// since the program folder stays read-only to it; otherwise the executable's own folder.
[[nodiscard]] std::filesystem::path defaultProgramFolder(
    const std::filesystem::path& executableFolder,
    const std::optional<sys::InstalledLayout>& layout,
    const std::function<bool(const std::filesystem::path&)>& fileExists);

// The folder TAVRIN_DIR names (`requested`, when not empty), else `executableFolder` (the
// default folder above). The
// elevated program runs the core from that folder, and its environment may come from an account
// without those rights (HKCU\Environment on Windows), so when elevated the named folder is taken
// only if `onlyAdministratorsCanChange` says so of it; otherwise the executable's folder is used.
[[nodiscard]] std::filesystem::path chooseProgramFolder(
    const std::optional<std::string>& requested, bool elevated,
    const std::function<bool(const std::filesystem::path&)>& onlyAdministratorsCanChange,
    const std::filesystem::path& executableFolder);

}  // namespace tavrin
