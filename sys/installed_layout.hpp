#pragma once
// Where a packaged program lives and keeps its data. The Linux package puts the program in a
// folder that stays read-only to it and gives it a data folder of its own; the Windows program is
// a single file that keeps everything beside it, so it has no such layout.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrin::sys {

struct InstalledLayout {
  // The folder the package installs the program into.
  std::filesystem::path programFolder;
  // A file the package puts beside the program, so that a copy installed elsewhere (another
  // prefix) is recognised as packaged too.
  std::string_view markerName;
  // The folder the packaged program keeps its settings, its core and its key in.
  std::filesystem::path dataFolder;
};

// The platform's packaged layout; nullopt where the program is never installed apart from its data.
[[nodiscard]] std::optional<InstalledLayout> installedLayout();

}  // namespace tavrin::sys
