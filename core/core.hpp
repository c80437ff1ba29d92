#pragma once
// The room's core supervisor: the one place that knows whether a room runs.
//
// Core starts easytier-core for a room code and keeps everything the page shows about the room:
// the virtual address, the member table, the last error and the log. Each run of the core gets
// five tasks of its own (output reader, exit waiter, reachability check, poll loop, network
// watcher). They share the run's state through a shared pointer, end by themselves once their
// process is no longer the current one, and are joined when the Core is destroyed, so nothing
// they touch can be freed under them.
//
// Locks: the core lock guards the room fields and is held only for short reads and writes; it is
// never held while a child process runs, while the configuration lock is held or while addLog
// runs. All public operations are thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/easytier_command.hpp"
#include "core/node_checker.hpp"
#include "core/peer.hpp"
#include "core/tuning.hpp"
#include "sys/error.hpp"
#include "sys/netif.hpp"
#include "sys/task_group.hpp"

namespace tavrin {

struct CoreTimings {
  std::chrono::milliseconds pollEvery{2000};
  std::chrono::milliseconds cliDeadline{4000};
  std::chrono::milliseconds watchEvery{3000};
  std::chrono::milliseconds changeSettles{4000};  // a new address set must last this long
  std::chrono::milliseconds restartPause{500};
  std::chrono::milliseconds resolveDeadline{4000};
  std::chrono::milliseconds connectTimeout{4000};
  NodeCheckTimings nodeCheck;
};

// How the Core reaches the machine, replaceable in tests.
struct CoreEnvironment {
  // The network watcher and the room's subnet check read the machine's interfaces here.
  std::function<Result<std::vector<sys::NetInterface>>()> listInterfaces = sys::listInterfaces;
  // Absent where the platform changes no firewall or adapter settings.
  std::optional<Tuning> tuning;
  // The first port of the core's default listeners (tests move their stand-in's elsewhere).
  uint16_t coreListenerPort = coreDefaultListenerPort;
};

// What the status shows of the room, copied under one hold of the core lock.
struct RoomView {
  bool running = false;
  std::string code;
  bool isHost = false;
  std::string myIP;
  std::optional<std::vector<Peer>> peers;
  std::string rawPeers;
  std::string lastErr;
  std::vector<std::string> logs;   // the newest lines asked for, oldest first
  std::vector<std::string> notes;  // all notes, oldest first
  int64_t uptimeSeconds = 0;
};

class Core {
 public:
  static constexpr std::size_t logLimit = 300;
  static constexpr std::size_t noteLimit = 60;

  Core(std::filesystem::path dir, ConfigStore& config, CoreEnvironment environment = {},
       CoreTimings timings = {});
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Both EasyTier programs are in the core folder.
  [[nodiscard]] bool Installed() const;

  // Launches the core for a room and returns at once; the room comes up in the background.
  // Errors carry the player's text: a room already running or starting, the programs missing,
  // the launch failing. A core that cannot start because another program holds its default
  // listener ports is started again on a free port, with a note.
  [[nodiscard]] Result<void> Start(const std::string& code, bool isHost);
  // Kills the core if one runs and takes the room's firewall rules away (also the program's end).
  // The room's code, log and last error stay.
  // A Stop (or Leave) while a Start is still on its way cancels that start: it fails with
  // leftWhileStartingError (kind canceled) and no core runs.
  void Stop();
  // Stop, and forget the last error.
  void Leave();

  // The program's own line ("[节点] …", "内核已启动…"): into the log and the notes, with the time
  // in front and the room's secret masked. Must not be called with the core lock held.
  void addLog(std::string_view line);
  // A line the core printed: into the log only, masked the same way. The core prints its whole
  // configuration at start, and whatever it prints is no note of ours, whatever it begins with.
  void addCoreOutput(std::string_view line);

  [[nodiscard]] RoomView view(std::size_t logLines) const;
  [[nodiscard]] bool running() const;

  // Starts a check of public nodes in the background.
  [[nodiscard]] Result<void> CheckNodes(const std::vector<std::string>& uris);
  [[nodiscard]] NodeChecker& nodes() { return nodes_; }

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Run;

  // Start with the core's listeners on `listenerPort` (0: its defaults). With `afterSession`, only
  // if no Stop, Leave or other start came since that session (else it fails as canceled).
  [[nodiscard]] Result<void> startRoom(const std::string& code, bool isHost, uint16_t listenerPort,
                                       std::optional<uint64_t> afterSession);
  // On the end of a run on the default listeners that failed before it had an address: when those
  // ports are held by another program, starts the room again on a free port and returns true.
  bool restartOnFreePort(const std::shared_ptr<Run>& run);
  [[nodiscard]] bool defaultListenerPortHeld() const;
  // The part of Start after the checks; it may throw, Start turns that into its error.
  [[nodiscard]] Result<void> launch(const std::string& code, uint64_t session);
  // A start that cannot go on: the run it may have registered is ended, the reason kept.
  [[nodiscard]] Result<void> abandonStart(uint64_t session, const std::string& reason);
  // Whether a Stop came after the start of this session.
  bool overtaken(uint64_t session) const;
  // A start that a Stop overtook: whatever it opened in the firewall is closed again.
  [[nodiscard]] Result<void> leftWhileStarting();
  // Stop, returning the session number it set.
  uint64_t stopRun();
  // Under the core lock: forgets the current run and hands it back for ending.
  std::shared_ptr<Run> takeRunLocked();
  // Under the core lock: whether firewall rules of the room may be up; they count as gone after.
  bool takeFirewallRulesLocked() { return std::exchange(firewallRules_, false); }
  // Without the core lock: kills the taken run (if any) and removes the rules (if up).
  void endRoom(const std::shared_ptr<Run>& taken, bool firewallRules);
  static void endRun(const std::shared_ptr<Run>& run);
  // Runs a task of the run. An exception from a task that watches the core itself (output, exit,
  // state) ends the room with the reason as its last error, since nobody would notice what the
  // core does next; one from an advisory task only costs a log line.
  enum class TaskRole { watchesCore, advisory };
  void guarded(const std::shared_ptr<Run>& run, TaskRole role, const std::function<void()>& task);
  enum class LineKind { note, coreOutput };
  void append(std::string_view line, LineKind kind);
  bool isCurrent(const std::shared_ptr<Run>& run) const;
  void readOutput(std::shared_ptr<Run> run);
  void waitForExit(std::shared_ptr<Run> run);
  void pollLoop(std::shared_ptr<Run> run, std::stop_token stop);
  // One poll; `checkedAddress` is the poll loop's memory of the last address found safe.
  void refresh(const std::shared_ptr<Run>& run, std::stop_token stop, std::string& checkedAddress);
  // On a new address of the run: false when its /24 clashes with a local network, in which case
  // the room has been ended with the reason as its last error.
  bool roomAddressIsSafe(const std::shared_ptr<Run>& run, const std::string& address);
  void tune(const std::shared_ptr<Run>& run, const std::string& address);
  [[nodiscard]] Result<std::string> cli(const std::vector<std::string>& request,
                                        std::stop_token stop);
  void checkPeers(std::shared_ptr<Run> run, std::vector<std::string> peers, std::stop_token stop);
  void watchNetwork(std::shared_ptr<Run> run, std::stop_token runStop, std::stop_token lifetime);
  std::string localAddrs();

  const std::filesystem::path dir_;
  ConfigStore& config_;
  CoreEnvironment environment_;
  const CoreTimings timings_;

  mutable std::mutex mutex_;  // the core lock
  std::shared_ptr<Run> cmd_;
  bool running_ = false;
  bool starting_ = false;
  // The session of a room whose core is being moved to a free port: it still counts as running,
  // so the page does not drop to the lobby for the moment between the two cores.
  std::optional<uint64_t> movingSession_;
  std::string code_;
  bool isHost_ = false;
  std::string myIP_;
  std::optional<std::vector<Peer>> peers_;
  std::string rawPeers_;
  std::deque<std::string> logs_;
  std::deque<std::string> notes_;
  std::string lastErr_;
  std::string secret_;
  uint16_t rpcPort_ = 0;
  uint16_t listenerPort_ = 0;  // of the run being started; 0: the core's defaults
  bool fixedNet_ = false;
  bool firewallRules_ = false;  // rules for this room were added and not yet removed
  std::chrono::steady_clock::time_point startedAt_;
  uint64_t session_ = 0;

  NodeChecker nodes_;
  TaskGroup tasks_;  // last: its tasks use everything above, and are joined first
};

// The text shown when no configured public node answered and no address came.
inline constexpr const char* noReachableNodeError =
    "连不上任何公共节点，所以分不到虚拟 IP。检查一下网络，或者在「设置 → 发现 / "
    "中转节点」里换节点。";

// The text of a Start that a Stop overtook.
inline constexpr const char* leftWhileStartingError = "还没进房间就退出了";

}  // namespace tavrin
