#pragma once
// Where the embedded web view's runtime lives: the program loads the runtime's own DLL from the
// folders Windows installs it into, newest version first, instead of shipping a loader library.

#include <filesystem>
#include <string_view>
#include <vector>

#include "sys/error.hpp"
#include "winhost/install_folders.hpp"

namespace tavrin {

// A version folder's name split at dots, each part read as a decimal number; a part that is not
// one counts as 0.
[[nodiscard]] std::vector<long long> runtimeVersion(std::string_view folderName);

// True when `a` is a newer version than `b`: the first differing number decides, and of two
// versions where one continues the other, the longer one is newer.
[[nodiscard]] bool newerVersion(const std::vector<long long>& a, const std::vector<long long>& b);

// The installation folders of the runtime, in search order: below the 32-bit program folder,
// the program folder and the user's LocalAppData; a folder that is not known gives none.
[[nodiscard]] std::vector<std::filesystem::path> runtimeRoots(const InstallFolders& folders);

// The runtime DLL of the newest version installed below any of the roots; equal versions keep the
// order of the roots. Roots that cannot be listed are skipped. Error "没找到 WebView2 运行时".
[[nodiscard]] Result<std::filesystem::path> findWebView2Runtime(
    const std::vector<std::filesystem::path>& roots);

}  // namespace tavrin
