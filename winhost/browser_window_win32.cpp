// The page in an Edge or Chrome application window when the program's own window is not used,
// else in the default browser (elevated: its address in a message); for a while after the start,
// the application window's title bar is dyed in the page's colours.
#include <dwmapi.h>
#include <windows.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/os.hpp"
#include "sys/process.hpp"
#include "sys/task_group.hpp"
#include "sys/wide_text_win32.hpp"
#include "winhost/browser_launch.hpp"
#include "winhost/crash_marker.hpp"
#include "winhost/system_library_win32.hpp"
#include "winhost/title_bar_tint.hpp"
#include "winhost/window.hpp"

namespace tavrin {

namespace {

// Process-wide: the functions looked up by name, the one found-window list behind its lock (one
// enumeration at a time), and the tint tasks. Members are destroyed in reverse order, so the
// tasks are stopped and joined before the modules they call are unloaded.
struct BrowserWindows {
  SystemLibrary user32{L"user32.dll"};
  SystemLibrary dwmapi{L"dwmapi.dll"};
  decltype(::EnumWindows)* EnumWindows = nullptr;
  decltype(::IsWindowVisible)* IsWindowVisible = nullptr;
  decltype(::GetClassNameW)* GetClassNameW = nullptr;
  decltype(::GetWindowTextW)* GetWindowTextW = nullptr;
  decltype(::DwmSetWindowAttribute)* DwmSetWindowAttribute = nullptr;

  std::mutex foundLock;
  std::vector<HWND> found;

  TaskGroup tints;

  BrowserWindows() {
    user32.find(EnumWindows, "EnumWindows");
    user32.find(IsWindowVisible, "IsWindowVisible");
    user32.find(GetClassNameW, "GetClassNameW");
    user32.find(GetWindowTextW, "GetWindowTextW");
    dwmapi.find(DwmSetWindowAttribute, "DwmSetWindowAttribute");
  }
  [[nodiscard]] bool canTint() const {
    return EnumWindows != nullptr && IsWindowVisible != nullptr && GetClassNameW != nullptr &&
           GetWindowTextW != nullptr && DwmSetWindowAttribute != nullptr;
  }
};

BrowserWindows& browserWindows() {
  static BrowserWindows windows;
  return windows;
}

// Runs inside the lock, on the enumerating thread; always asks for the next window.
BOOL CALLBACK collectAppWindow(HWND window, LPARAM) {
  auto& host = browserWindows();
  if (!host.IsWindowVisible(window)) return TRUE;
  wchar_t className[64] = {};
  const int classLength = host.GetClassNameW(window, className, 64);
  wchar_t title[256] = {};
  const int titleLength = host.GetWindowTextW(window, title, 256);
  if (isAppWindow(true, sys::win32::toUtf8({className, static_cast<std::size_t>(classLength)}),
                  sys::win32::toUtf8({title, static_cast<std::size_t>(titleLength)}))) {
    host.found.push_back(window);
  }
  return TRUE;
}

std::vector<WindowId> findAppWindows() {
  auto& host = browserWindows();
  std::lock_guard lock(host.foundLock);
  host.found.clear();
  host.EnumWindows(collectAppWindow, 0);
  std::vector<WindowId> copy;
  for (HWND window : host.found) copy.push_back(reinterpret_cast<WindowId>(window));
  return copy;
}

void setWindowAttribute(WindowId window, WindowAttribute attribute) {
  const DWORD value = attribute.value;
  browserWindows().DwmSetWindowAttribute(reinterpret_cast<HWND>(window), attribute.id, &value,
                                         sizeof value);
}

void startTint() {
  auto& host = browserWindows();
  if (!host.canTint()) return;  // a system without DWM: the browser's own colours stay
  (void)host.tints.spawn([](std::stop_token stop) {
    tintTitleBars({.findAppWindows = findAppWindows, .setAttribute = setWindowAttribute}, {},
                  std::move(stop));
  });
}

// rundll32 from the system folder by its full path: a copy in the working folder or early in
// PATH must not be the one that runs.
std::filesystem::path rundll32() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / L"rundll32.exe";
}

}  // namespace

void openWindow(std::string_view pageUrl, const std::filesystem::path& programFolder) {
  const BrowserLaunch launch{
      .exists =
          [](const std::filesystem::path& program) {
            std::error_code ignored;
            return std::filesystem::is_regular_file(program, ignored);
          },
      .start =
          [](const std::filesystem::path& program, const std::vector<std::string>& args) {
            return sys::spawnDetached({.program = program, .args = args, .captureOutput = false})
                .has_value();
          },
  };
  const BrowserFallbacks fallbacks{
      .defaultBrowser =
          [](std::string_view url) {
            if (auto program = rundll32(); !program.empty()) {
              (void)sys::spawnDetached({.program = program,
                                        .args = defaultBrowserArguments(url),
                                        .captureOutput = false});
            }
          },
      // On a thread of its own: the caller returns at once, as with a browser, and may be a
      // request of the server that must not wait for the player to close a box.
      .showMessage =
          [](std::string_view text) {
            std::thread([text = std::string(text)] {
              sys::showMessage("Tavrin 星桥舱", text);
            }).detach();
          },
  };
  if (openBrowserWindow(pageUrl, webviewFolder(programFolder), systemInstallFolders(),
                        sys::isElevated(), launch, fallbacks)) {
    startTint();
  }
}

}  // namespace tavrin
