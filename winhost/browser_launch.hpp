#pragma once
// Which browser shows the page when the program's own window is not used, and how it is asked to:
// an application window (no tabs, no address bar) with its own profile, else the default browser.
// An elevated program starts only a browser that administrators installed: whatever it starts
// runs with its rights.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/user_account.hpp"
#include "winhost/install_folders.hpp"

namespace tavrin {

// Edge before Chrome, the 32-bit program folder before the 64-bit one for Edge (where its
// installer puts it) and the other way round for Chrome; then, unless elevated, a per-user Chrome
// in LocalAppData. Unknown folders give no candidate.
[[nodiscard]] std::vector<std::filesystem::path> browserCandidates(const InstallFolders& folders,
                                                                   bool elevated);

// The application window's command line: the page, the native window's size, its own profile
// in the given folder, and no first-run or default-browser questions.
[[nodiscard]] std::vector<std::string> appWindowArguments(
    std::string_view pageUrl, const std::filesystem::path& profileFolder);

// The default browser's hand-off through the shell, arguments for rundll32.
[[nodiscard]] std::vector<std::string> defaultBrowserArguments(std::string_view pageUrl);

// The message that replaces the default browser in an elevated program: the shell would open
// the page with the user's own URL handler, and that would run elevated.
[[nodiscard]] std::string openByHandText(std::string_view pageUrl);

struct BrowserLaunch {
  std::function<bool(const std::filesystem::path&)> exists;
  // Starts the program without waiting for it; false when it could not be started.
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> start;
};

// Starts the first candidate that exists and starts, and returns it; nullopt when none did.
std::optional<std::filesystem::path> startFirstBrowser(
    const std::vector<std::filesystem::path>& candidates, const std::vector<std::string>& args,
    const BrowserLaunch& launch);

struct BrowserFallbacks {
  std::function<void(std::string_view pageUrl)> defaultBrowser;
  std::function<void(std::string_view text)> showMessage;
};

// The whole opening: the first browser of browserCandidates that starts, with the application
// window's arguments; when none does, the default browser, or, elevated, the message of
// openByHandText. Returns the browser started.
std::optional<std::filesystem::path> openBrowserWindow(
    std::string_view pageUrl, const std::filesystem::path& profileFolder,
    const InstallFolders& folders, bool elevated, const BrowserLaunch& launch,
    const BrowserFallbacks& fallbacks);

// Who runs the browser window on Linux, and where its profile lives.
struct BrowserAccount {
  std::optional<unsigned> runAsUser;  // nullopt: this process's own account
  std::filesystem::path profileFolder;
  bool withoutSandbox = false;
};

// Started elevated on a user's behalf: that user, with Chromium's own sandbox and a profile in the
// user's cache folder (the browser makes it, as that user), so root shares no folder with the
// window and needs no access to the display. Root on its own: root, with the profile in the
// webview folder and without the sandbox, which Chromium refuses to run as root.
[[nodiscard]] BrowserAccount browserAccount(const std::optional<sys::UserAccount>& startingUser,
                                            bool elevated,
                                            const std::filesystem::path& webviewFolder);

}  // namespace tavrin
