#include <gtest/gtest.h>

#include <map>
#include <set>

#include "winhost/browser_launch.hpp"
#include "sys/path_text.hpp"
#include "winhost/title_bar_tint.hpp"

namespace tavrin {
namespace {

EnvironmentLookup table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(BrowserCandidates, EdgeFirstThenChromeInTheFoldersOrder) {
  EXPECT_EQ(browserCandidates(table({{"ProgramFiles(x86)", "/x"},
                                     {"ProgramFiles", "/p"},
                                     {"LocalAppData", "/l"}})),
            (std::vector<std::filesystem::path>{
                "/x/Microsoft/Edge/Application/msedge.exe",
                "/p/Microsoft/Edge/Application/msedge.exe",
                "/p/Google/Chrome/Application/chrome.exe",
                "/x/Google/Chrome/Application/chrome.exe",
                "/l/Google/Chrome/Application/chrome.exe",
            }));
  EXPECT_EQ(browserCandidates(table({{"ProgramFiles", "/p"}, {"LocalAppData", ""}})),
            (std::vector<std::filesystem::path>{"/p/Microsoft/Edge/Application/msedge.exe",
                                                "/p/Google/Chrome/Application/chrome.exe"}));
}

TEST(BrowserArguments, AnAppWindowWithItsOwnProfileInTheWebviewFolder) {
  EXPECT_EQ(appWindowArguments("http://127.0.0.1:47811/", sys::pathFromUtf8("/opt/星桥/webview")),
            (std::vector<std::string>{"--app=http://127.0.0.1:47811/", "--window-size=1080,700",
                                      "--user-data-dir=/opt/星桥/webview", "--no-first-run",
                                      "--no-default-browser-check"}));
  EXPECT_EQ(defaultBrowserArguments("http://127.0.0.1:47811/"),
            (std::vector<std::string>{"url.dll,FileProtocolHandler", "http://127.0.0.1:47811/"}));
}

// A machine with some browsers installed, some of which fail to start; every step is recorded.
struct FakeMachine {
  std::set<std::filesystem::path> installed;
  std::set<std::filesystem::path> broken;
  std::vector<std::string> steps;

  BrowserLaunch launch() {
    return {
        .exists =
            [this](const std::filesystem::path& p) {
              steps.push_back("exists " + p.string());
              return installed.contains(p);
            },
        .start =
            [this](const std::filesystem::path& p, const std::vector<std::string>& args) {
              steps.push_back("start " + p.string() + " " + args.front());
              return !broken.contains(p);
            },
    };
  }
};

TEST(StartFirstBrowser, TakesTheFirstInstalledOneThatStarts) {
  const std::vector<std::filesystem::path> candidates{"/x/msedge.exe", "/p/msedge.exe",
                                                      "/p/chrome.exe"};
  const std::vector<std::string> args{"--app=u"};
  struct Case {
    std::set<std::filesystem::path> installed, broken;
    std::optional<std::filesystem::path> started;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{"/x/msedge.exe", "/p/chrome.exe"},
       {},
       "/x/msedge.exe",
       {"exists /x/msedge.exe", "start /x/msedge.exe --app=u"}},
      {{"/p/chrome.exe"},
       {},
       "/p/chrome.exe",
       {"exists /x/msedge.exe", "exists /p/msedge.exe", "exists /p/chrome.exe",
        "start /p/chrome.exe --app=u"}},
      {{"/x/msedge.exe", "/p/chrome.exe"},
       {"/x/msedge.exe"},
       "/p/chrome.exe",
       {"exists /x/msedge.exe", "start /x/msedge.exe --app=u", "exists /p/msedge.exe",
        "exists /p/chrome.exe", "start /p/chrome.exe --app=u"}},
      {{"/x/msedge.exe"},
       {"/x/msedge.exe"},
       std::nullopt,
       {"exists /x/msedge.exe", "start /x/msedge.exe --app=u", "exists /p/msedge.exe",
        "exists /p/chrome.exe"}},
      {{}, {}, std::nullopt, {"exists /x/msedge.exe", "exists /p/msedge.exe", "exists /p/chrome.exe"}},
  };
  for (const auto& c : cases) {
    FakeMachine machine{c.installed, c.broken, {}};
    EXPECT_EQ(startFirstBrowser(candidates, args, machine.launch()), c.started);
    EXPECT_EQ(machine.steps, c.steps);
  }
}

TEST(AppWindowMatch, OnlyVisibleChromiumWindowsTitledWithTheProduct) {
  struct Case {
    bool visible;
    std::string_view className, title;
    bool matches;
  };
  const Case cases[] = {
      {true, "Chrome_WidgetWin_1", "Tavrin 星桥舱", true},
      {true, "Chrome_WidgetWin_1", "Tavrin", true},
      {false, "Chrome_WidgetWin_1", "Tavrin 星桥舱", false},
      {true, "Chrome_WidgetWin_0", "Tavrin 星桥舱", false},
      {true, "Chrome_WidgetWin_1 ", "Tavrin 星桥舱", false},
      {true, "TavrinWindow", "Tavrin 星桥舱", false},
      {true, "Chrome_WidgetWin_1", "Tavri", false},
      {true, "Chrome_WidgetWin_1", "tavrin", false},
      {true, "Chrome_WidgetWin_1", "New Tab - Tavrin", false},
      {true, "Chrome_WidgetWin_1", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppWindow(c.visible, c.className, c.title), c.matches)
        << c.visible << " " << c.className << " " << c.title;
  }
}

TEST(TitleBarTint, EveryPassTintsTheWindowsFoundThenAndLaterWindowsJoin) {
  std::vector<std::vector<WindowId>> found{{}, {7}, {7, 9}};
  int pass = 0;
  std::vector<std::pair<WindowId, WindowAttribute>> set;
  tintTitleBars(
      {.findAppWindows = [&] { return found.at(static_cast<std::size_t>(pass++)); },
       .setAttribute = [&](WindowId w, WindowAttribute a) { set.emplace_back(w, a); }},
      {.passes = 3, .pause = std::chrono::milliseconds(0)}, {});
  EXPECT_EQ(pass, 3);
  const std::vector<WindowAttribute> tint{{20, 1}, {35, 0x001F1012}, {34, 0x001F1012},
                                          {36, 0x00A88A8E}};
  std::vector<std::pair<WindowId, WindowAttribute>> expected;
  for (WindowId w : {7, 7, 9}) {
    for (auto a : tint) expected.emplace_back(w, a);
  }
  EXPECT_EQ(set, expected);
}

TEST(TitleBarTint, AStopEndsTheTaskAfterThePassUnderWay) {
  std::stop_source stop;
  int passes = 0;
  tintTitleBars({.findAppWindows =
                     [&] {
                       ++passes;
                       stop.request_stop();
                       return std::vector<WindowId>{};
                     },
                 .setAttribute = [](WindowId, WindowAttribute) {}},
                {}, stop.get_token());
  EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace tavrin
