#pragma once
// The folders Windows installs programs into, where the window host looks for the web view's
// runtime and for a browser. An elevated program loads and runs what it finds there with
// administrator rights, so it looks only where only administrators can write.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

// Reads an environment variable (sys::environment in the program, a table in tests).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// Empty members: the system names no such folder.
struct InstallFolders {
  std::filesystem::path programFilesX86;
  std::filesystem::path programFiles;
  // The user's own folder: every program of that user can write there, so nothing found in it
  // may run elevated.
  std::filesystem::path localAppData;
};

// The two machine-wide program folders as the system itself names them (not from variables of
// the environment, which the user sets).
struct MachineFolders {
  std::function<std::filesystem::path()> programFilesX86;
  std::function<std::filesystem::path()> programFiles;
};

// Elevated: the machine-wide folders from the system, and no folder of the user's; the
// environment is not read at all. Otherwise the folders the environment variables
// ProgramFiles(x86), ProgramFiles and LocalAppData name (unset or empty: none).
[[nodiscard]] InstallFolders installFolders(bool elevated, const MachineFolders& machine,
                                            const EnvironmentLookup& environment);

// This process's folders: installFolders for this process's rights, the machine-wide ones read
// with the system's known-folder call. Windows only.
[[nodiscard]] InstallFolders systemInstallFolders();

}  // namespace tavrin
