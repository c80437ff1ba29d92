#include "app/entry.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/program_folder.hpp"
#include "app/server.hpp"
#include "app/single_instance.hpp"
#include "installer/digests.hpp"
#include "installer/proxy_rule.hpp"
#include "sys/console_output.hpp"
#include "sys/file.hpp"
#include "sys/installed_layout.hpp"
#include "sys/interrupt.hpp"
#include "sys/os.hpp"
#include "sys/path_text.hpp"
#include "sys/trusted_folder.hpp"
#include "winhost/window.hpp"

namespace tavrin {

namespace {

constexpr uint16_t servicePort = 47811;

// The package makes its data folder root's and closed to others; should it have been removed
// since, it is made again the same way. A folder that exists is left as the package made it.
void ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return;
  if (!std::filesystem::create_directories(folder, error)) return;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
}

std::filesystem::path resolveProgramFolder() {
  auto program = sys::programPath();
  const auto layout = sys::installedLayout();
  auto fallback = defaultProgramFolder(program ? program->parent_path() : std::filesystem::path{},
                                       layout, [](const std::filesystem::path& file) {
                                         std::error_code error;
                                         return std::filesystem::is_regular_file(file, error);
                                       });
  auto folder = chooseProgramFolder(sys::environment("TAVRIN_DIR"), sys::isElevated(),
                                    sys::isTrustedFolder, fallback);
  if (layout && folder == layout->dataFolder && sys::isElevated()) ensurePrivateFolder(folder);
  return folder;
}

bool noWindowRequested() { return sys::environmentFlag("TAVRIN_NO_WINDOW"); }

// Hands the start over to an elevated copy of the program, which starts afresh. The exit status:
// 0 once that is under way (or, where the OS waits for it, done), 1 when elevation was refused or
// is impossible, so that a script or a terminal sees the failure.
int handOverToElevated(const std::vector<std::string>& args) {
  if (sys::relaunchElevated(args)) return 0;
  sys::showMessage("Tavrin 星桥舱",
                   "需要管理员权限才能创建虚拟网卡。\n" + std::string(sys::elevationAdvice()));
  return 1;
}

// Every way out of a serving program ends here. Several tasks may call it at once; the first one
// stops the room's core and ends the process, the others wait for that.
class Shutdown {
 public:
  explicit Shutdown(Core& core) : core_(core) {}

  [[noreturn]] void operator()() {
    if (!started_.exchange(true)) {
      core_.Stop();
      // A node check's probe cores are connected to public nodes; they go too.
      core_.nodes().stop();
      std::fflush(nullptr);
      // No destructors run: tasks may still be inside handlers, and nothing needs saving.
      std::_Exit(0);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  Core& core_;
  std::atomic<bool> started_{false};
};

// The installer as the program runs it: the shipped digests, this platform's package, and the
// proxy rule with the system proxy read once now.
DownloaderOptions downloaderOptions() {
  return DownloaderOptions{
      .digests = shippedDigests(),
      .osWord = std::string(sys::assetOsWord()),
      .proxyRule = installerProxyRule(systemProxy(), sys::environment),
      .slow = sys::environmentFlag("TAVRIN_DL_SLOW"),
  };
}

CoreEnvironment coreEnvironment() {
  CoreEnvironment environment;
  if (sys::adapterTuningAvailable()) environment.tuning.emplace(systemCommandRunner());
  return environment;
}

// Local tools (and the tests) read the run's key from beside config.json; only root /
// Administrators and the player can. The page itself gets the key through its own window.
void publishKey(const std::filesystem::path& folder, const ApiKey& key, Core& core) {
  if (auto written =
          sys::writeFileAtomically(folder / "api.key", key.text(), sys::FileMode::userOnly);
      !written) {
    core.addLog("[窗口] 写不了 api.key，本机的其他工具连不上 Tavrin：" + written.error().message);
  }
}

}  // namespace

int runProgram(const std::vector<std::string>& programArgs) {
  sys::ignoreBrokenPipes();
  std::vector<std::string> args = programArgs;
  sys::adoptHandedOverSettings(args);
  // --help and --version answer before anything binds the port or asks for elevation, and
  // anything else is refused: the elevated copy is handed exactly the arguments that passed.
  if (auto answer = answerCommandLine(args)) {
    sys::writeToConsole(answer->text, answer->toStandardError);
    return answer->exitStatus;
  }
  sys::captureInterrupts();
  const std::filesystem::path folder = resolveProgramFolder();
  const std::string pageUrl = "http://127.0.0.1:" + std::to_string(servicePort) + "/";

  auto listener = Listener::open(servicePort);
  if (!listener) {
    // Another instance (or another program) holds the port. Only the running instance can open
    // its page (it holds the key), so nothing is opened here whatever happens.
    auto handedOff = handOffToRunningInstance(servicePort);
    if (handedOff) return 0;
    sys::showMessage("Tavrin 星桥舱", handedOff.error().message);
    return 1;
  }
  if (!sys::isElevated()) {
    // The elevated copy must be able to take the port: let go of it first.
    { Listener release = std::move(*listener); }
    return handOverToElevated(args);
  }

  auto secret = drawSecret();
  if (!secret) {
    sys::showMessage("Tavrin 星桥舱", "系统的随机数来源用不了，Tavrin 没法安全地启动。");
    return 1;
  }

  // Lives until the process ends; shutdown never unwinds this frame.
  ApiKey key(std::move(*secret));
  ConfigStore config;
  config.load(folder, systemHostName);
  Core core(folder / "core", config, coreEnvironment());
  Downloader downloader(folder / "core", config, downloaderOptions());
  cleanCore(folder / "core");
  Heartbeat heartbeat;
  Shutdown shutdown(core);
  TaskGroup background;
  publishKey(folder, key, core);
  // A browser window's command line can be read by every account: it gets a one-time ticket.
  auto openBrowserWindow = [&key, &pageUrl, &folder] {
    auto ticket = key.issueTicket();
    if (!ticket) return false;
    openWindow(pageAddressWithTicket(pageUrl, *ticket), folder);
    return true;
  };
  App app{
      .config = config,
      .heartbeat = heartbeat,
      .shutdown = [&shutdown] { shutdown(); },
      .windowOp = windowOp,
      .openBrowserWindow = openBrowserWindow,
      .background = background,
      .core = core,
      .downloader = downloader,
      .apiKey = key,
  };
  Routes routes = buildRoutes(app);
  const uint16_t port = listener->port();
  HttpServer server(std::move(*listener), [&routes, &key, port](const Request& request) {
    return localOnly(routes, key, port, request);
  });
  if (!core.Installed()) downloader.Start();

  std::jthread interrupts([&shutdown](std::stop_token stop) {
    if (sys::waitForInterrupt(stop)) shutdown();
  });

  if (noWindowRequested()) {
    // As the notebook servers print their token address: the one way in for whoever started it.
    std::fputs((pageAddressWithKey(pageUrl, key.text()) + "\n").c_str(), stdout);
    std::fflush(stdout);
  } else {
    // The program's own window takes its address in-process, where no one else can read it.
    auto native = runNativeWindow(pageAddressWithKey(pageUrl, key.text()), folder);
    if (native) shutdown();
    core.addLog("[窗口] 原生窗口用不了，改用 Edge 窗口：" + native.error().message);
  }
  (void)openBrowserWindow();
  runWatchdog(heartbeat, noWindowRequested, [&shutdown] { shutdown(); }, {});
  shutdown();
}

}  // namespace tavrin
