/*
 * Decides which browser shows the page, with which arguments and under which account, and what
 * happens if none starts. openBrowserWindow ties the steps together: it builds the candidates and
 * arguments, tries them in order and calls one fallback at the end. Disk checks, process starts
 * and messages go through callbacks, so nothing here touches the system itself.
 */
#include "winhost/browser_launch.hpp"

#include "sys/path_text.hpp"

namespace tavrin {

std::vector<std::filesystem::path> browserCandidates(const InstallFolders& folders,
                                                     bool elevated) {
  struct Row {
    // A pointer and not a copy, so the check below can tell the per-user folder by its address,
    // even if two folders hold the same path.
    const std::filesystem::path* folder;
    std::filesystem::path below;
  };
  const std::filesystem::path edge = std::filesystem::path("Microsoft") / "Edge" / "Application" /
                                     "msedge.exe";
  const std::filesystem::path chrome = std::filesystem::path("Google") / "Chrome" /
                                       "Application" / "chrome.exe";
  // The order of the rows is the order in which the browsers are tried.
  const Row rows[] = {
      {&folders.programFilesX86, edge},   {&folders.programFiles, edge},
      {&folders.programFiles, chrome},    {&folders.programFilesX86, chrome},
      {&folders.localAppData, chrome},
  };
  std::vector<std::filesystem::path> candidates;
  for (const auto& row : rows) {
    if (row.folder->empty()) continue;
    // Left out here, before any lookup, so an elevated start does not even check whether a
    // per-user browser exists.
    if (elevated && row.folder == &folders.localAppData) continue;
    candidates.push_back(*row.folder / row.below);
  }
  return candidates;
}

std::vector<std::string> appWindowArguments(std::string_view pageUrl,
                                            const std::filesystem::path& profileFolder) {
  return {
      "--app=" + std::string(pageUrl),
      "--window-size=1080,700",
      "--user-data-dir=" + sys::pathToUtf8(profileFolder),
      "--no-first-run",
      "--no-default-browser-check",
  };
}

std::vector<std::string> defaultBrowserArguments(std::string_view pageUrl) {
  return {"url.dll,FileProtocolHandler", std::string(pageUrl)};
}

std::string openByHandText(std::string_view pageUrl) {
  return "这台电脑上没有找到管理员安装的 Edge 或 Chrome，Tavrin 不能自己打开窗口。\n"
         "请打开你平时用的浏览器，把下面这个地址复制到地址栏里打开：\n" +
         std::string(pageUrl);
}

std::optional<std::filesystem::path> startFirstBrowser(
    const std::vector<std::filesystem::path>& candidates, const std::vector<std::string>& args,
    const BrowserLaunch& launch) {
  for (const auto& browser : candidates) {
    // A browser that exists but fails to start does not end the search. An empty list goes
    // straight to nullopt.
    if (launch.exists(browser) && launch.start(browser, args)) return browser;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> openBrowserWindow(
    std::string_view pageUrl, const std::filesystem::path& profileFolder,
    const InstallFolders& folders, bool elevated, const BrowserLaunch& launch,
    const BrowserFallbacks& fallbacks) {
  auto started = startFirstBrowser(browserCandidates(folders, elevated),
                                   appWindowArguments(pageUrl, profileFolder), launch);
  if (started) return started;
  // Reached only when no candidate started, and exactly one of the two fallbacks runs. The caller
  // gets nullopt either way, even if the default browser opens the page.
  if (elevated) {
    fallbacks.showMessage(openByHandText(pageUrl));
  } else {
    fallbacks.defaultBrowser(pageUrl);
  }
  return std::nullopt;
}

BrowserAccount browserAccount(const std::optional<sys::UserAccount>& startingUser,
                              bool elevated, const std::filesystem::path& webviewFolder) {
  // Checked before elevated, which is ignored when a starting user is known.
  if (startingUser) {
    return {.runAsUser = startingUser->uid,
            .profileFolder = startingUser->home / ".cache" / "tavrin" / "browser",
            .withoutSandbox = false};
  }
  // Without a starting user there is no account to switch to, and the sandbox is turned off only
  // when elevated.
  return {.runAsUser = std::nullopt, .profileFolder = webviewFolder, .withoutSandbox = elevated};
}

}  // namespace tavrin
