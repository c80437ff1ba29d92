#include "core/core.hpp"

#include <atomic>
#include <future>

#include "config/room_code.hpp"
#include "core/cli_replies.hpp"
#include "core/easytier_command.hpp"
#include "core/easytier_start.hpp"
#include "core/room_settings.hpp"
#include "installer/package.hpp"
#include "sys/net.hpp"
#include "sys/os.hpp"
#include "sys/path_text.hpp"
#include "sys/process.hpp"

namespace tavrin {

// One launch of the core. Its tasks hold it alive; `stop` ends the ones that wait.
struct Core::Run {
  std::shared_ptr<sys::Process> process;
  std::stop_source stop;
  std::atomic<bool> left{false};  // Stop killed it: what it still prints is dropped
  std::promise<void> outputRead;  // the reader has reached the end of the output
  uint16_t listenerPort = 0;      // 0: the core's default listeners
};

Core::Core(std::filesystem::path dir, ConfigStore& config, CoreEnvironment environment,
           CoreTimings timings)
    : dir_(std::move(dir)),
      config_(config),
      environment_(std::move(environment)),
      timings_(timings),
      nodes_(dir_, timings.nodeCheck) {}

Core::~Core() {
  Stop();
  tasks_.stopAndJoin();
}

bool Core::Installed() const { return coreInstalled(dir_); }

bool Core::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool Core::isCurrent(const std::shared_ptr<Run>& run) const {
  std::lock_guard lock(mutex_);
  return cmd_ == run;
}

void Core::addLog(std::string_view line) { append(line, LineKind::note); }

void Core::addCoreOutput(std::string_view line) { append(line, LineKind::coreOutput); }

void Core::append(std::string_view line, LineKind kind) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return;
  std::string masked(line);
  const std::string time = sys::localTimeOfDay();
  std::lock_guard lock(mutex_);
  if (!secret_.empty()) {
    for (auto at = masked.find(secret_); at != std::string::npos;
         at = masked.find(secret_, at + 3)) {
      masked.replace(at, secret_.size(), "***");
    }
  }
  std::string stored = time + " " + masked;
  if (kind == LineKind::note) {
    notes_.push_back(stored);
    if (notes_.size() > noteLimit) notes_.pop_front();
  }
  logs_.push_back(std::move(stored));
  if (logs_.size() > logLimit) logs_.pop_front();
}

RoomView Core::view(std::size_t logLines) const {
  std::lock_guard lock(mutex_);
  RoomView view{.running = running_ || movingSession_ == session_,
                .code = code_,
                .isHost = isHost_,
                .myIP = myIP_,
                .peers = peers_,
                .rawPeers = rawPeers_,
                .lastErr = lastErr_};
  auto first =
      logs_.size() > logLines ? logs_.end() - static_cast<std::ptrdiff_t>(logLines) : logs_.begin();
  view.logs.assign(first, logs_.end());
  view.notes.assign(notes_.begin(), notes_.end());
  if (running_) {
    view.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - startedAt_)
                             .count();
  }
  return view;
}

Result<void> Core::Start(const std::string& code, bool isHost) {
  return startRoom(code, isHost, 0, std::nullopt);
}

Result<void> Core::startRoom(const std::string& code, bool isHost, uint16_t listenerPort,
                             std::optional<uint64_t> afterSession) {
  uint64_t session = 0;  // a Stop or Leave while this start is under way raises it
  {
    std::lock_guard lock(mutex_);
    if (afterSession && session_ != *afterSession) {
      return std::unexpected(Error::of(ErrorKind::canceled, leftWhileStartingError));
    }
    if (running_ || starting_)
      return std::unexpected(Error::user("已经在房间里了，先退出再进别的"));
    if (!Installed()) return std::unexpected(Error::user("联机内核还没装好"));
    starting_ = true;
    session = ++session_;
    if (afterSession) movingSession_ = session;
    code_ = code;
    isHost_ = isHost;
    myIP_.clear();
    peers_.reset();
    rawPeers_.clear();
    lastErr_.clear();
    fixedNet_ = false;
    // A core moved to a free port keeps the log of the one before: its last words say why.
    if (!afterSession) logs_.clear();
    notes_.clear();
    rpcPort_ = sys::freeLocalPort().value_or(15888);
    listenerPort_ = listenerPort;
  }
  // Whatever goes wrong from here, the room must not stay "starting" (every later start would be
  // refused) nor count as running without its tasks.
  try {
    return launch(code, session);
  } catch (...) {
    return abandonStart(session, currentExceptionText());
  }
}

Result<void> Core::launch(const std::string& code, uint64_t session) {
  RoomCommand command;
  bool fixFirewall = false;
  std::vector<std::string> storedPeers;
  std::string extraArgs;
  {
    auto config = config_.lock();
    storedPeers = config->peers;
    command.hostname = config->nickname;
    extraArgs = config->extraArgs;
  }
  auto vetted = vetRoomSettings(storedPeers, extraArgs);
  for (const auto& note : vetted.notes) addLog(note);
  command.peers = std::move(vetted.peers);
  command.switches = std::move(vetted.switches);
  // Slow on purpose (key stretching): no lock is held here.
  auto network = roomToNetwork(code);
  if (!network) return abandonStart(session, network.error().message);
  command.networkName = network->name;
  {
    std::lock_guard lock(mutex_);
    secret_ = network->secret;
    command.rpcPort = rpcPort_;
    command.listenerPort = listenerPort_;
  }
  fixFirewall = config_.lock()->fixFirewall;
  if (fixFirewall && environment_.tuning) {
    auto line = environment_.tuning->allowCoreFirewall(sys::pathToUtf8(corePath(dir_)));
    {
      std::lock_guard lock(mutex_);
      firewallRules_ = true;
    }
    if (!line.empty()) addLog(line);
  }

  // Deriving the keys takes a while, long enough for the player to leave (or the program to end)
  // before the core is up. That stop has the last word: no core runs after it.
  if (overtaken(session)) return leftWhileStarting();
  auto process = sys::Process::spawn({.program = corePath(dir_),
                                      .args = roomArguments(command),
                                      .workingDir = dir_,
                                      .extraEnv = secretEnvironment(network->secret),
                                      .dropInheritedEnv = easyTierDroppedVariables(),
                                      .trustedProgram = true});
  if (!process) return abandonStart(session, process.error().message);

  auto run = std::make_shared<Run>();
  run->process = std::make_shared<sys::Process>(std::move(*process));
  run->listenerPort = command.listenerPort;
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = session_ != session;
    if (!stopped) {
      starting_ = false;
      cmd_ = run;
      running_ = true;
      startedAt_ = std::chrono::steady_clock::now();
    }
  }
  // Stopped during the launch itself: the process is killed and reaped with `run`.
  if (stopped) return leftWhileStarting();
  addLog("内核已启动，正在连接公共节点…");
  const std::function<void(std::stop_token)> tasks[] = {
      [this, run](std::stop_token) {
        guarded(run, TaskRole::watchesCore, [&] { readOutput(run); });
      },
      [this, run](std::stop_token) {
        guarded(run, TaskRole::watchesCore, [&] { waitForExit(run); });
      },
      [this, run, peers = command.peers](std::stop_token lifetime) {
        EitherStop stop(lifetime, run->stop.get_token());
        guarded(run, TaskRole::advisory, [&] { checkPeers(run, peers, stop.token()); });
      },
      [this, run](std::stop_token lifetime) {
        EitherStop stop(lifetime, run->stop.get_token());
        guarded(run, TaskRole::watchesCore, [&] { pollLoop(run, stop.token()); });
      },
      [this, run](std::stop_token lifetime) {
        guarded(run, TaskRole::advisory,
                [&] { watchNetwork(run, run->stop.get_token(), lifetime); });
      },
  };
  for (const auto& task : tasks) {
    if (auto spawned = tasks_.spawn(task); !spawned) {
      return abandonStart(session, spawned.error().message);
    }
  }
  return {};
}

bool Core::overtaken(uint64_t session) const {
  std::lock_guard lock(mutex_);
  return session_ != session;
}

Result<void> Core::leftWhileStarting() {
  bool rules = false;
  {
    std::lock_guard lock(mutex_);
    // Still starting until here, so no other start can have added rules meanwhile.
    starting_ = false;
    rules = takeFirewallRulesLocked();
  }
  endRoom(nullptr, rules);
  return std::unexpected(Error::of(ErrorKind::canceled, leftWhileStartingError));
}

Result<void> Core::abandonStart(uint64_t session, const std::string& reason) {
  std::string message = "内核启动失败：" + reason;
  std::shared_ptr<Run> taken;
  bool rules = false;
  {
    std::lock_guard lock(mutex_);
    starting_ = false;
    lastErr_ = message;
    rules = takeFirewallRulesLocked();
    if (session_ == session) taken = takeRunLocked();
  }
  endRoom(taken, rules);
  return std::unexpected(Error::user(message));
}

void Core::guarded(const std::shared_ptr<Run>& run, TaskRole role,
                   const std::function<void()>& task) {
  try {
    task();
    return;
  } catch (...) {
    const std::string reason = currentExceptionText();
    if (role == TaskRole::advisory) {
      addLog("[内核] 后台检查出错，已跳过：" + reason);
      return;
    }
    addLog("[内核] 房间的后台任务出错：" + reason);
    std::shared_ptr<Run> taken;
    bool rules = false;
    {
      std::lock_guard lock(mutex_);
      if (cmd_ != run) return;
      taken = takeRunLocked();
      rules = takeFirewallRulesLocked();
      lastErr_ = "房间出了内部错误（" + reason + "），已经退出，请重新进房间";
    }
    endRoom(taken, rules);
  }
}

void Core::Stop() { stopRun(); }

uint64_t Core::stopRun() {
  std::shared_ptr<Run> taken;
  bool rules = false;
  uint64_t session = 0;
  {
    std::lock_guard lock(mutex_);
    taken = takeRunLocked();
    // A start still adding its rule removes it itself once it sees this stop.
    rules = takeFirewallRulesLocked();
    session = session_;
  }
  endRoom(taken, rules);
  return session;
}

void Core::endRoom(const std::shared_ptr<Run>& taken, bool firewallRules) {
  if (taken) endRun(taken);
  if (!firewallRules || !environment_.tuning) return;
  // Also runs in the destructor and in the handler of a failed task: nothing may escape.
  try {
    environment_.tuning->removeRules();
  } catch (...) {
    addLog("[调优] 撤销防火墙规则时出错：" + currentExceptionText());
  }
}

std::shared_ptr<Core::Run> Core::takeRunLocked() {
  ++session_;
  std::shared_ptr<Run> taken = std::move(cmd_);
  cmd_.reset();
  running_ = false;
  myIP_.clear();
  peers_.reset();
  rawPeers_.clear();
  return taken;
}

void Core::endRun(const std::shared_ptr<Run>& run) {
  run->left = true;
  run->stop.request_stop();
  run->process->kill();
}

void Core::Leave() {
  Stop();
  std::lock_guard lock(mutex_);
  lastErr_.clear();
}

void Core::readOutput(std::shared_ptr<Run> run) {
  while (auto line = run->process->readLine()) {
    // What a killed core still had in its pipe belongs to a room that was left.
    if (run->left) continue;
    addCoreOutput(stripTerminalCodes(*line));
  }
  run->outputRead.set_value();
}

void Core::waitForExit(std::shared_ptr<Run> run) {
  auto ended = run->process->wait();
  // The core's last words (often the reason it stopped) go to the log before the exit line. A
  // program it started may keep the pipe open, so this wait is short.
  run->outputRead.get_future().wait_for(std::chrono::seconds(1));
  // A core already on a port of its own choosing failed for another reason.
  if (!ended && run->listenerPort == 0 && restartOnFreePort(run)) return;
  bool rules = false;
  {
    std::lock_guard lock(mutex_);
    if (cmd_ != run) return;
    running_ = false;
    cmd_.reset();
    myIP_.clear();
    peers_.reset();
    rules = takeFirewallRulesLocked();
    if (!ended && lastErr_.empty()) {
      lastErr_ = "内核意外退出（" + ended.error().message + "），看看下面的日志";
    }
  }
  run->stop.request_stop();
  endRoom(nullptr, rules);
  addLog("内核已退出");
}

Result<void> Core::CheckNodes(const std::vector<std::string>& uris) {
  if (!Installed()) return std::unexpected(Error::user("联机内核还没装好"));
  return nodes_.start(uris);
}

}  // namespace tavrin
