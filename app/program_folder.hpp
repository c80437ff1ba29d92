#pragma once
// Which folder the program keeps its settings, its browser profile and its core in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

// The folder TAVRIN_DIR names (`requested`, when not empty), else the executable's folder. The
// elevated program runs the core from that folder, and its environment may come from an account
// without those rights (HKCU\Environment on Windows), so when elevated the named folder is taken
// only if `onlyAdministratorsCanChange` says so of it; otherwise the executable's folder is used.
[[nodiscard]] std::filesystem::path chooseProgramFolder(
    const std::optional<std::string>& requested, bool elevated,
    const std::function<bool(const std::filesystem::path&)>& onlyAdministratorsCanChange,
    const std::filesystem::path& executableFolder);

}  // namespace tavrin
