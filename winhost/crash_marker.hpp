#pragma once
// The guard against a web view runtime that takes the whole process down: a file written before
// the runtime is first called and removed once the view is ready or has failed cleanly. Finding
// it at the next start means the process died in between, so that start uses the browser window.

#include <filesystem>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin {

inline constexpr std::string_view crashMarkerText =
    "如果这个文件一直在，说明原生窗口在这台电脑上会崩溃\n";

// The web view's user-data folder below the program folder; the browser window uses it as its
// profile too.
[[nodiscard]] std::filesystem::path webviewFolder(const std::filesystem::path& programFolder);

// webview/native-window-crashed below the program folder.
[[nodiscard]] std::filesystem::path crashMarkerPath(const std::filesystem::path& programFolder);

// Failures are ignored by the callers: without a marker the program only loses the crash
// guard for this start; a marker that cannot be removed keeps the next start on the browser.
Result<void> writeCrashMarker(const std::filesystem::path& marker);
void removeCrashMarker(const std::filesystem::path& marker);

}  // namespace tavrin
