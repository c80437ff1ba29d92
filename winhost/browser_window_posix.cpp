/*
 * Opens the page on Linux in a Chromium-family application window, with xdg-open as the last
 * resort. The account is settled first, because it decides the profile folder, the sandbox switch
 * and the user that each spawn runs as. The browsers are then tried in turn, and the first that
 * starts ends the search.
 */
#include <array>
#include <string>
#include <vector>

#include "sys/account.hpp"
#include "sys/os.hpp"
#include "sys/process.hpp"
#include "sys/user_account.hpp"
#include "winhost/browser_launch.hpp"
#include "winhost/crash_marker.hpp"
#include "winhost/window.hpp"

namespace tavrin {

void openWindow(std::string_view pageUrl, const std::filesystem::path& programFolder) {
  std::optional<sys::UserAccount> startingUser;
  if (auto id = sys::startingUserId()) {
    auto account = sys::userAccount(*id);
    // Never a root browser on that user's display instead: the address is all they need.
    if (!account) {
      sys::showMessage("Tavrin 星桥舱", account.error().message + "，请在浏览器里打开 " +
                                           std::string(pageUrl));
      return;
    }
    startingUser = std::move(*account);
  }
  const BrowserAccount account =
      browserAccount(startingUser, sys::isElevated(), webviewFolder(programFolder));
  std::vector<std::string> args = appWindowArguments(pageUrl, account.profileFolder);
  // The window only ever shows our own loopback page.
  if (account.withoutSandbox) args.emplace_back("--no-sandbox");

  // In order of preference: a name that is not in PATH, or whose program does not start, gives way
  // to the next.
  static constexpr std::array browsers{"chromium", "chromium-browser", "google-chrome",
                                       "google-chrome-stable"};
  for (const char* name : browsers) {
    auto path = sys::findInPath(name);
    if (!path) continue;
    if (sys::spawnDetached({.program = *path,
                            .args = args,
                            .captureOutput = false,
                            .runAsUser = account.runAsUser})) {
      return;
    }
  }
  // Only the address is passed, as the window and profile arguments are meant for Chromium. The
  // result is dropped because nothing is left to try.
  if (auto opener = sys::findInPath("xdg-open")) {
    (void)sys::spawnDetached({.program = *opener,
                              .args = {std::string(pageUrl)},
                              .captureOutput = false,
                              .runAsUser = account.runAsUser});
  }
}

}  // namespace tavrin
