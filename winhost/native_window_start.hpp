#pragma once
// The checks before the program's own window is tried: each one that fails sends the page to the
// browser window, with the reason as the error text.

#include <filesystem>
#include <functional>

#include "sys/error.hpp"
#include "winhost/runtime_search.hpp"

namespace tavrin {

struct NativeWindowStart {
  std::filesystem::path runtimeDll;     // the newest installed runtime
  std::filesystem::path webviewFolder;  // the runtime's user-data folder, created here
  std::filesystem::path crashMarker;
};

// In order: the TAVRIN_EDGE_WINDOW switch (then nothing else is looked at), the webview folder
// (created when missing; a failure is left to the runtime), a crash marker left by an earlier
// start, and the runtime search below the install folders (only those of the machine when
// elevated: see installFolders).
[[nodiscard]] Result<NativeWindowStart> prepareNativeWindow(
    const std::filesystem::path& programFolder, const EnvironmentLookup& environment,
    const std::function<InstallFolders()>& installFolders);

}  // namespace tavrin
