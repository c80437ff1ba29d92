// Tavrin.exe under Wine as a player starts it, driven from outside over its page's API: a program
// folder with a Chinese name, settings that reach the disk in UTF-8, a clean end on quit, and,
// with a display but no WebView2 runtime or browser, no hand-off to the user's default browser.
// A Linux test program: it starts Wine through tests/windows/run_in_wine.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/process.hpp"
#include "tests/support/local_api.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::http;

const std::filesystem::path scripts = TAVRIN_WINE_SCRIPTS;

// The folder as the program sees it: Wine maps the Unix root to drive Z:.
std::string windowsPath(const std::filesystem::path& unixPath) {
  std::string text = "Z:" + unixPath.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The status, or null while none is served.
nlohmann::json status(const test::LocalApi& api) {
  auto reply = api.get("/api/status");
  if (reply.status != 200) return nullptr;
  auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  return parsed.is_object() ? parsed : nullptr;
}

bool logHas(const test::LocalApi& api, const std::string& text) {
  auto now = status(api);
  return now.is_object() && now["logs"].dump().find(text) != std::string::npos;
}

// Tavrin.exe running in a Wine prefix. Ends it and everything else in that prefix when it has not
// ended by itself, so a failed case leaves neither the port taken nor a program behind.
class WineProgram {
 public:
  WineProgram(std::filesystem::path prefix, bool display, std::filesystem::path folder,
              std::vector<std::pair<std::string, std::string>> env)
      : prefix_(std::move(prefix)), folder_(std::move(folder)) {
    std::vector<std::string> args;
    if (display) args.emplace_back("--display");
    args.push_back(prefix_.string());
    args.emplace_back(TAVRIN_EXE);
    // The download the program starts at once with an empty core folder fails on the spot.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      env.emplace_back(name, "http://127.0.0.1:9");
    }
    started_ = std::chrono::steady_clock::now();
    auto process = sys::Process::spawn(
        {.program = scripts / "run_in_wine.sh", .args = args, .extraEnv = std::move(env)});
    if (!process) throw std::runtime_error(process.error().message);
    process_.emplace(std::move(*process));
    reader_ = std::jthread([this] {
      while (auto line = process_->readLine()) {
        std::lock_guard lock(mutex_);
        output_ += *line + "\n";
      }
    });
  }

  ~WineProgram() {
    if (!ended_) endPrefix();
  }

  // The API with the key the program wrote into its folder, as a local tool reads it.
  [[nodiscard]] test::LocalApi api() const { return test::LocalApi::ofFolder(folder_); }

  // Time from the start of Wine to the first status the program answered.
  std::optional<std::chrono::milliseconds> waitForFirstStatus() {
    if (!test::waitFor([this] { return status(api()).is_object(); }, 120s)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_);
  }

  // The program's exit, or an error when it is still running after the limit (it is then ended).
  Result<void> waitForExit(std::chrono::seconds limit) {
    auto exited = std::async(std::launch::async, [this] { return process_->wait(); });
    if (exited.wait_for(limit) != std::future_status::ready) {
      endPrefix();
      (void)exited.get();
      return std::unexpected(Error::user("still running after " + std::to_string(limit.count()) +
                                         " s"));
    }
    ended_ = true;
    auto result = exited.get();
    reader_.join();
    return result;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  void endPrefix() {
    (void)sys::runCapture({.program = scripts / "wine_prefix.sh", .args = {"end", prefix_.string()}},
                          60s);
    ended_ = true;
  }

  std::filesystem::path prefix_;
  std::filesystem::path folder_;
  std::chrono::steady_clock::time_point started_;
  std::optional<sys::Process> process_;
  bool ended_ = false;
  std::mutex mutex_;
  std::string output_;
  std::jthread reader_;
};

// UTF-8 of 星桥舱 and of 阿强: checked as bytes, so a file in the ANSI code page (GBK on a
// Chinese Windows) or with \u escapes fails.
constexpr std::string_view folderName = "\xe6\x98\x9f\xe6\xa1\xa5\xe8\x88\xb1 \xe5\xad\x98\xe6\xa1\xa3";
constexpr std::string_view nickname = "\xe9\x98\xbf\xe5\xbc\xba";

TEST(TavrinExeUnderWine, ServesSavesInUtf8AndQuitsInAChineseFolder) {
  test::TempDir base;
  const auto folder = base.path() / std::string(folderName);
  std::filesystem::create_directories(folder);
  WineProgram program(TAVRIN_WINE_PREFIX, false, folder,
                      {{"TAVRIN_DIR", windowsPath(folder)}, {"TAVRIN_NO_WINDOW", "1"}});

  auto firstStatus = program.waitForFirstStatus();
  ASSERT_TRUE(firstStatus) << program.output();
  std::cout << "Tavrin.exe under Wine: first status " << firstStatus->count()
            << " ms after the start\n";
  const auto api = program.api();
  ASSERT_EQ(api.key().size(), 64u);
  // Without the key the API answers nothing; the printed address carries it.
  EXPECT_EQ(http("GET", "/api/status").status, 403);
  EXPECT_EQ(http("POST", "/api/quit").status, 403);
  EXPECT_TRUE(test::waitFor([&] {
    return program.output().find(std::string(test::pageUrl) + "#k=" + api.key()) !=
           std::string::npos;
  })) << program.output();
  auto now = status(api);
  ASSERT_TRUE(now.is_object()) << program.output();
  EXPECT_EQ(now["native"], false);
  EXPECT_EQ(now["installed"], false);
  EXPECT_EQ(now["running"], false);

  auto saved = api.post("/api/settings", R"({"nickname":")" + std::string(nickname) + R"("})");
  EXPECT_EQ(saved.status, 200) << saved.body << program.output();
  EXPECT_EQ(saved.body, "{\"ok\":true}\n");
  // The file went into the Chinese folder itself, not into one of garbled letters beside it.
  auto file = test::readFile(folder / "config.json");
  EXPECT_NE(file.find("\"nickname\": \"" + std::string(nickname) + "\""), std::string::npos)
      << file;
  EXPECT_EQ(status(api)["settings"]["nickname"], nickname);

  auto quit = api.post("/api/quit");
  EXPECT_EQ(quit.status, 200);
  EXPECT_TRUE(program.waitForExit(60s)) << program.output();
  EXPECT_TRUE(test::waitFor([] { return http("GET", "/").status == 0; }));
}

// Wine reports an administrator, so the program runs elevated: with neither the runtime nor an
// Edge or Chrome of the machine's, the page is not handed to the user's default browser (that
// would run elevated); the address is shown in a message instead (read back by the native
// window test), and the program keeps serving until it is told to quit.
TEST(TavrinExeUnderWine, WithoutWebView2OrABrowserNeverHandsThePageToTheShell) {
  test::TempDir base;
  const auto folder = base.path() / std::string(folderName);
  std::filesystem::create_directories(folder);
  const auto opened = base.path() / "opened.txt";
  WineProgram program(
      TAVRIN_WINE_DISPLAY_PREFIX, true, folder,
      {{"TAVRIN_DIR", windowsPath(folder)}, {"TAVRIN_BROWSER_LOG", opened.string()}});

  ASSERT_TRUE(program.waitForFirstStatus()) << program.output();
  const auto api = program.api();
  EXPECT_TRUE(test::waitFor([&] { return logHas(api, "没找到 WebView2 运行时"); }, 60s))
      << status(api).dump() << "\n"
      << program.output();
  EXPECT_EQ(status(api)["native"], false) << program.output();

  EXPECT_EQ(api.post("/api/quit").status, 200);
  EXPECT_TRUE(program.waitForExit(60s)) << program.output();
  EXPECT_EQ(test::readFile(opened), "") << program.output();
}

}  // namespace
}  // namespace tavrin
