#pragma once
// Which browser shows the page when the program's own window is not used, and how it is asked to:
// an application window (no tabs, no address bar) with its own profile, else the default browser.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winhost/runtime_search.hpp"

namespace tavrin {

// Edge before Chrome, the 32-bit program folder before the 64-bit one for Edge (where its
// installer puts it) and the other way round for Chrome; then a per-user Chrome. Unset or empty
// variables give no candidate.
[[nodiscard]] std::vector<std::filesystem::path> browserCandidates(
    const EnvironmentLookup& environment);

// The application window's command line: the page, the native window's size, its own profile
// in the webview folder, and no first-run or default-browser questions.
[[nodiscard]] std::vector<std::string> appWindowArguments(
    std::string_view pageUrl, const std::filesystem::path& webviewFolder);

// The default browser's hand-off through the shell, arguments for rundll32.
[[nodiscard]] std::vector<std::string> defaultBrowserArguments(std::string_view pageUrl);

struct BrowserLaunch {
  std::function<bool(const std::filesystem::path&)> exists;
  // Starts the program without waiting for it; false when it could not be started.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> start;
};

// Starts the first candidate that exists and starts, and returns it; nullopt when none did (the
// caller then hands the page to the default browser).
std::optional<std::filesystem::path> startFirstBrowser(
    const std::vector<std::filesystem::path>& candidates, const std::vector<std::string>& args,
    const BrowserLaunch& launch);

}  // namespace tavrin
