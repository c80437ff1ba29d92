#include <array>
#include <string>
#include <vector>

#include "sys/os.hpp"
#include "sys/process.hpp"
#include "winhost/browser_launch.hpp"
#include "winhost/crash_marker.hpp"
#include "winhost/window.hpp"

namespace tavrin {

void openWindow(std::string_view pageUrl, const std::filesystem::path& programFolder) {
  std::vector<std::string> args = appWindowArguments(pageUrl, webviewFolder(programFolder));
  // The program runs as root (the core needs it for its network adapter), and Chromium refuses
  // to start as root with its sandbox on. The window only ever shows our own loopback page.
  if (sys::isElevated()) args.emplace_back("--no-sandbox");

  static constexpr std::array browsers{"chromium", "chromium-browser", "google-chrome",
                                       "google-chrome-stable"};
  for (const char* name : browsers) {
    auto path = sys::findInPath(name);
    if (!path) continue;
    if (sys::spawnDetached({.program = *path, .args = args, .captureOutput = false})) return;
  }
  if (auto opener = sys::findInPath("xdg-open")) {
    (void)sys::spawnDetached(
        {.program = *opener, .args = {std::string(pageUrl)}, .captureOutput = false});
  }
}

}  // namespace tavrin
