#pragma once
// The window that shows the page: the program's own window where the platform has one, else a
// browser application window.

#include <filesystem>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin {

// Runs the program's own window on the calling thread until it closes. Success means the page
// was shown in it and the user closed it; an error (its text is logged) means the window could
// not be used and the browser window should take over.
[[nodiscard]] Result<void> runNativeWindow(std::string_view pageUrl,
                                           const std::filesystem::path& programFolder);

// True once the page is shown in the program's own window; never cleared.
[[nodiscard]] bool nativeWindowShown();

// Hands "min", "drag", "show" or "close" to the program's own window. False for any other name
// and whenever the page is not shown in that window.
bool windowOp(std::string_view op);

// Opens the page in a browser application window (its own profile in the webview folder), or in
// the default browser when no suitable browser is installed. Elevated on Windows only a browser
// that administrators installed is started, and without one the address is shown in a message
// instead of the default browser; on Linux the window runs as the user who started the program
// (see browserAccount). Returns at once; failures are silent.
void openWindow(std::string_view pageUrl, const std::filesystem::path& programFolder);

}  // namespace tavrin
