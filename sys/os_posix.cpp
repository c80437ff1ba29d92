#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>

#include "sys/account.hpp"
#include "sys/interrupt_posix.hpp"
#include "sys/os.hpp"
#include "sys/process.hpp"

namespace tavrin::sys {

namespace {

// The variables that travel to the elevated copy on its standard input: the program's switches,
// what its window needs to reach the desktop, and the proxy settings.
constexpr std::string_view kHandedOverVariables[] = {"TAVRIN_NO_WINDOW",
                                                     "TAVRIN_DL_SLOW",
                                                     "DISPLAY",
                                                     "WAYLAND_DISPLAY",
                                                     "XAUTHORITY",
                                                     "XDG_RUNTIME_DIR",
                                                     "DBUS_SESSION_BUS_ADDRESS",
                                                     "http_proxy",
                                                     "https_proxy",
                                                     "no_proxy",
                                                     "HTTP_PROXY",
                                                     "HTTPS_PROXY",
                                                     "NO_PROXY"};
constexpr std::size_t kMaxHandOver = 64 * 1024;

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

Result<std::filesystem::path> programPath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::unexpected(Error::of(ErrorKind::io, "找不到程序自己的路径", error.message()));
  return path;
}

Result<std::string> hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return std::unexpected(Error::of(ErrorKind::other, "读不到电脑名", std::strerror(errno)));
  }
  return std::string(name);
}

std::string_view executableSuffix() { return ""; }

std::string_view assetOsWord() { return "linux"; }

bool isElevated() { return geteuid() == 0; }

Result<void> relaunchElevated(const std::vector<std::string>& args) {
  auto pkexec = findInPath("pkexec");
  if (!pkexec) return std::unexpected(Error::user("没有 pkexec，无法申请管理员权限"));
  auto self = programPath();
  if (!self) return std::unexpected(self.error());

  // pkexec runs the program itself (the polkit action names that file) in a clean environment;
  // what it needs of this one travels on standard input, which pkexec passes on untouched, since
  // a command line is readable by every account and a proxy address may carry a password.
  // pkexec stays in our process group, the terminal's: its text prompt reads the terminal, and a
  // Ctrl+C there reaches it (and so the elevated copy it becomes) as it reaches us.
  SpawnOptions options{.program = *pkexec,
                       .args = {self->string()},
                       .captureOutput = false,
                       .ownProcessGroup = false};
  for (std::string_view name : kHandedOverVariables) {
    auto value = environment(std::string(name));
    if (!value || value->find('\n') != std::string::npos) continue;
    options.standardInput += std::string(name) + "=" + *value + "\n";
  }
  if (!options.standardInput.empty()) options.args.emplace_back(kHandOverArgument);
  options.args.insert(options.args.end(), args.begin(), args.end());
  // pkexec runs the program in its own place and ends with its status, so it is waited for: only
  // then can a refusal be told from a start. A signal meant for us is meant for it.
  auto started = Process::spawn(options);
  if (!started) return std::unexpected(started.error());
  auto ended = posix::waitPassingOnInterrupts(*started);
  // pkexec's own statuses: 126 when authorisation was refused or the dialog dismissed, 127 when
  // it could not ask at all (no authentication agent). Every other status is the program's own.
  if (!ended && (ended.error().message == "exit status 126" ||
                 ended.error().message == "exit status 127")) {
    return std::unexpected(Error::of(ErrorKind::other, "没拿到管理员权限", ended.error().message));
  }
  return {};
}

void adoptHandedOverSettings(std::vector<std::string>& args) {
  if (args.empty() || args.front() != kHandOverArgument) return;
  args.erase(args.begin());
  // Only a pipe: a terminal would make the program wait for typing.
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode)) return;
  std::string text;
  char chunk[4096];
  while (text.size() < kMaxHandOver) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto name = line.substr(0, equals);
    // Nothing but the handed-over variables, whatever else the text says.
    if (std::ranges::find(kHandedOverVariables, name) == std::end(kHandedOverVariables)) continue;
    ::setenv(std::string(name).c_str(), std::string(line.substr(equals + 1)).c_str(), 1);
  }
}

std::string_view elevationAdvice() { return "请用 root 身份运行（比如 sudo make run）。"; }

std::string localTimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

bool adapterTuningAvailable() { return false; }

std::optional<std::size_t> residentMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

std::chrono::nanoseconds processCpuTime() {
  timespec spent{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

void showMessage(std::string_view title, std::string_view text) {
  std::cerr << title << ": " << text << std::endl;
  // Started from a desktop menu, nobody reads our error stream: the desktop shows it too. On the
  // player's display it runs as the player: root has no business there.
  const auto player = startingUserId();
  if (auto notify = findInPath("notify-send")) {
    (void)spawnDetached({.program = *notify,
                         .args = {std::string(title), std::string(text)},
                         .runAsUser = player});
  } else if (auto zenity = findInPath("zenity")) {
    (void)spawnDetached({.program = *zenity,
                         .args = {"--info", "--no-markup", "--title=" + std::string(title),
                                  "--text=" + std::string(text)},
                         .runAsUser = player});
  }
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tavrin::sys
