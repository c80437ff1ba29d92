#include "winhost/browser_launch.hpp"

#include "sys/path_text.hpp"

namespace tavrin {

std::vector<std::filesystem::path> browserCandidates(const EnvironmentLookup& environment) {
  struct Row {
    const char* variable;
    std::filesystem::path below;
  };
  const std::filesystem::path edge = std::filesystem::path("Microsoft") / "Edge" / "Application" /
                                     "msedge.exe";
  const std::filesystem::path chrome = std::filesystem::path("Google") / "Chrome" /
                                       "Application" / "chrome.exe";
  const Row rows[] = {
      {"ProgramFiles(x86)", edge}, {"ProgramFiles", edge},  {"ProgramFiles", chrome},
      {"ProgramFiles(x86)", chrome}, {"LocalAppData", chrome},
  };
  std::vector<std::filesystem::path> candidates;
  for (const auto& row : rows) {
    auto folder = environment(row.variable);
    if (!folder || folder->empty()) continue;
    candidates.push_back(sys::pathFromUtf8(*folder) / row.below);
  }
  return candidates;
}

std::vector<std::string> appWindowArguments(std::string_view pageUrl,
                                            const std::filesystem::path& webviewFolder) {
  return {
      "--app=" + std::string(pageUrl),
      "--window-size=1080,700",
      "--user-data-dir=" + sys::pathToUtf8(webviewFolder),
      "--no-first-run",
      "--no-default-browser-check",
  };
}

std::vector<std::string> defaultBrowserArguments(std::string_view pageUrl) {
  return {"url.dll,FileProtocolHandler", std::string(pageUrl)};
}

std::optional<std::filesystem::path> startFirstBrowser(
    const std::vector<std::filesystem::path>& candidates, const std::vector<std::string>& args,
    const BrowserLaunch& launch) {
  for (const auto& browser : candidates) {
    if (launch.exists(browser) && launch.start(browser, args)) return browser;
  }
  return std::nullopt;
}

}  // namespace tavrin
