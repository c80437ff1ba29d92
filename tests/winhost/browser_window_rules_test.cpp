/*
 * Checks how the page gets its window in an installed browser, without starting one or touching a
 * real window. Path, argument and text builders are compared with literal results, while the
 * functions that choose and open a browser get callbacks from FakeMachine, whose step log shows
 * the order of calls and also which calls were not made. The rest covers whose account and profile
 * the browser gets, which windows count as the app's own, and the repeated passes that tint their
 * title bars.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "winhost/browser_launch.hpp"
#include "sys/path_text.hpp"
#include "winhost/title_bar_tint.hpp"

namespace tavrin {
namespace {

// Each folder has its own one-letter root, so an expected path shows at once which folder it was
// built from.
const InstallFolders allFolders{.programFilesX86 = "/x", .programFiles = "/p", .localAppData = "/l"};

TEST(BrowserCandidates, EdgeFirstThenChromeInTheFoldersOrder) {
  // Edge is looked for in the x86 folder first, Chrome in the other one first. Edge has no row for
  // the per-user folder, so three folders give five paths and not six.
  EXPECT_EQ(browserCandidates(allFolders, false),
            (std::vector<std::filesystem::path>{
                "/x/Microsoft/Edge/Application/msedge.exe",
                "/p/Microsoft/Edge/Application/msedge.exe",
                "/p/Google/Chrome/Application/chrome.exe",
                "/x/Google/Chrome/Application/chrome.exe",
                "/l/Google/Chrome/Application/chrome.exe",
            }));
  // Rows whose folder is empty are dropped, which leaves two of the five. Joining an empty folder
  // would instead give a relative path such as Microsoft/Edge/Application/msedge.exe.
  EXPECT_EQ(browserCandidates({.programFilesX86 = {}, .programFiles = "/p", .localAppData = {}},
                              false),
            (std::vector<std::filesystem::path>{"/p/Microsoft/Edge/Application/msedge.exe",
                                                "/p/Google/Chrome/Application/chrome.exe"}));
}

// A per-user Chrome is a program the user (and anything the user runs) can replace.
TEST(BrowserCandidates, ElevatedNeverAPerUserBrowserEvenWhenItsFolderIsKnown) {
  // The per-user folder is filled in here, so the missing fifth path is due to the elevated flag
  // and not to an empty folder.
  EXPECT_EQ(browserCandidates(allFolders, true),
            (std::vector<std::filesystem::path>{
                "/x/Microsoft/Edge/Application/msedge.exe",
                "/p/Microsoft/Edge/Application/msedge.exe",
                "/p/Google/Chrome/Application/chrome.exe",
                "/x/Google/Chrome/Application/chrome.exe",
            }));
}

TEST(BrowserArguments, AnAppWindowWithItsOwnProfileInTheWebviewFolder) {
  // The list is compared whole and in order. The Chinese folder name checks that the path reaches
  // the argument as UTF-8.
  EXPECT_EQ(appWindowArguments("http://127.0.0.1:47811/", sys::pathFromUtf8("/opt/星桥/webview")),
            (std::vector<std::string>{"--app=http://127.0.0.1:47811/", "--window-size=1080,700",
                                      "--user-data-dir=/opt/星桥/webview", "--no-first-run",
                                      "--no-default-browser-check"}));
  // The DLL with its entry point and the address stay two separate arguments.
  EXPECT_EQ(defaultBrowserArguments("http://127.0.0.1:47811/"),
            (std::vector<std::string>{"url.dll,FileProtocolHandler", "http://127.0.0.1:47811/"}));
}

// A machine with some browsers installed, some of which fail to start; every step is recorded.
struct FakeMachine {
  // Answers the exists callback.
  std::set<std::filesystem::path> installed;
  // Makes start return false. An entry matters only if it is also in installed, because a browser
  // that does not exist is never started.
  std::set<std::filesystem::path> broken;
  // Both callbacks append here, so the log keeps how exists and start calls interleave.
  std::vector<std::string> steps;

  // Both callbacks capture this, so the machine has to outlive the returned launch and must not be
  // moved while it is in use.
  BrowserLaunch launch() {
    return {
        .exists =
            [this](const std::filesystem::path& p) {
              steps.push_back("exists " + p.string());
              return installed.contains(p);
            },
        .start =
            [this](const std::filesystem::path& p, const std::vector<std::string>& args) {
              // Only the first argument is logged, which is enough to recognise the list; the list
              // must not be empty.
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
  // In the third case /x/msedge.exe exists but does not start, so the search goes on:
  // /p/msedge.exe is absent and /p/chrome.exe starts. Each path is checked just before its own
  // start, not all of them up front.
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
    // A new machine for each case keeps the steps of one case out of the next.
    FakeMachine machine{c.installed, c.broken, {}};
    EXPECT_EQ(startFirstBrowser(candidates, args, machine.launch()), c.started);
    // Comparing the whole log also shows that nothing is looked at after a browser has started.
    EXPECT_EQ(machine.steps, c.steps);
  }
}

// The opening as a whole on a machine with some browsers: which one starts, and what happens
// when none does. Elevated, the shell's URL handler (the user's own choice of program) is never
// asked; the player gets the address instead.
TEST(OpenBrowserWindow, ElevatedOnlyAnAdminBrowserElseTheAddressInAMessage) {
  // Lies below a machine folder, so it is a candidate with and without elevation, while the Chrome
  // below /l is one only without.
  const std::filesystem::path edge = "/x/Microsoft/Edge/Application/msedge.exe";
  const std::filesystem::path userChrome = "/l/Google/Chrome/Application/chrome.exe";
  const std::string url = "http://127.0.0.1:47811/#t=abc";
  struct Case {
    bool elevated;
    std::set<std::filesystem::path> installed;
    std::optional<std::filesystem::path> started;
    std::vector<std::string> fallback;
  };
  // The same machine with only the per-user Chrome opens it when not elevated and ends in the
  // message when elevated. An empty fallback list means that neither callback ran.
  const Case cases[] = {
      {true, {edge, userChrome}, edge, {}},
      {false, {edge, userChrome}, edge, {}},
      {false, {userChrome}, userChrome, {}},
      {true, {userChrome}, std::nullopt, {"message " + openByHandText(url)}},
      {true, {}, std::nullopt, {"message " + openByHandText(url)}},
      {false, {}, std::nullopt, {"default " + url}},
  };
  for (const auto& c : cases) {
    FakeMachine machine{c.installed, {}, {}};
    std::vector<std::string> fallback;
    // Both fallbacks write to one list with different prefixes, so a wrong, doubled or needless
    // call shows up in the comparison.
    const auto started = openBrowserWindow(
        url, "/w", allFolders, c.elevated, machine.launch(),
        {.defaultBrowser = [&](std::string_view u) { fallback.push_back("default " + std::string(u)); },
         .showMessage = [&](std::string_view t) { fallback.push_back("message " + std::string(t)); }});
    EXPECT_EQ(started, c.started) << c.elevated << " " << c.installed.size();
    EXPECT_EQ(fallback, c.fallback) << c.elevated << " " << c.installed.size();
    // The result alone would not tell whether a per-user path was looked at and then passed over.
    // The log shows that it is not even checked for existence.
    if (c.elevated) {
      for (const auto& step : machine.steps) EXPECT_EQ(step.find("/l/"), std::string::npos) << step;
    }
  }
}

TEST(OpenByHandText, SaysHowToOpenThePageAndEndsWithTheAddress) {
  const std::string text = openByHandText("http://127.0.0.1:47811/#t=abc");
  EXPECT_NE(text.find("复制到地址栏"), std::string::npos) << text;
  // The address stands alone on the last line with its part after the # intact, so it can be
  // copied as a whole.
  EXPECT_TRUE(text.ends_with("\nhttp://127.0.0.1:47811/#t=abc")) << text;
}

// Linux: started elevated on a user's behalf, the window is that user's, sandboxed, with its
// profile in that user's cache; root on its own keeps the webview folder and runs unsandboxed.
TEST(BrowserAccount, TheStartingUsersOwnWindowElseRootsAsBefore) {
  const sys::UserAccount player{.uid = 1000, .gid = 1000, .groups = {1000}, .name = "player",
                                .home = "/home/player"};
  struct Case {
    std::optional<sys::UserAccount> user;
    bool elevated;
    std::optional<unsigned> runAs;
    std::filesystem::path profile;
    bool withoutSandbox;
  };
  // The first case is elevated and still sandboxed, because a known starting user decides before
  // the flag is looked at. The other two differ only in the flag, and only the sandbox setting
  // follows it.
  const Case cases[] = {
      {player, true, 1000u, "/home/player/.cache/tavrin/browser", false},
      {std::nullopt, true, std::nullopt, "/opt/tavrin/webview", true},
      {std::nullopt, false, std::nullopt, "/opt/tavrin/webview", false},
  };
  for (const auto& c : cases) {
    const auto account = browserAccount(c.user, c.elevated, "/opt/tavrin/webview");
    EXPECT_EQ(account.runAsUser, c.runAs);
    EXPECT_EQ(account.profileFolder, c.profile);
    EXPECT_EQ(account.withoutSandbox, c.withoutSandbox);
  }
}

TEST(AppWindowMatch, OnlyVisibleChromiumWindowsTitledWithTheProduct) {
  struct Case {
    bool visible;
    std::string_view className, title;
    bool matches;
  };
  // The class name has to match to the last character: a 0 for the 1 or a trailing space is
  // refused. The title has to start with the product name in this exact case, so a tab title that
  // merely ends with it does not count.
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
  // One entry for each pass: no window yet, then 7, then 7 and 9.
  std::vector<std::vector<WindowId>> found{{}, {7}, {7, 9}};
  int pass = 0;
  std::vector<std::pair<WindowId, WindowAttribute>> set;
  // A fourth search would make at() throw, so the fake also guards the upper limit of passes. The
  // zero pause keeps the test from waiting.
  tintTitleBars(
      {.findAppWindows = [&] { return found.at(static_cast<std::size_t>(pass++)); },
       .setAttribute = [&](WindowId w, WindowAttribute a) { set.emplace_back(w, a); }},
      {.passes = 3, .pause = std::chrono::milliseconds(0)}, {});
  EXPECT_EQ(pass, 3);
  // The order of the four attributes counts, since the calls are compared as one sequence.
  const std::vector<WindowAttribute> tint{{20, 1}, {35, 0x001F1012}, {34, 0x001F1012},
                                          {36, 0x00A88A8E}};
  std::vector<std::pair<WindowId, WindowAttribute>> expected;
  // Window 7 comes from the second pass, 7 and 9 from the third. That makes 3 times 4, or 12
  // calls: a window tinted before is tinted again.
  for (WindowId w : {7, 7, 9}) {
    for (auto a : tint) expected.emplace_back(w, a);
  }
  EXPECT_EQ(set, expected);
}

TEST(TitleBarTint, AStopEndsTheTaskAfterThePassUnderWay) {
  std::stop_source stop;
  int passes = 0;
  // The stop is requested from inside the first search and the timing is left at its default, so a
  // count of 1 means that the stop kept a second pass from starting.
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
