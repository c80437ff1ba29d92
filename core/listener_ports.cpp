// Another EasyTier on the machine (or what a crashed run of some other program left running) holds
// the ports the core's default listeners take, and the core will not start: the room starts again
// with its listeners on a free port.
#include "core/core.hpp"
#include "core/easytier_command.hpp"
#include "sys/net.hpp"

namespace tavrin {

bool Core::defaultListenerPortHeld() const {
  // Only a TCP listener answers a connect; a program holding no more than the UDP ports goes
  // unnoticed, and its room ends with the core's own error as before.
  for (int offset = 0; offset < coreDefaultListenerPorts; ++offset) {
    const auto port = static_cast<uint16_t>(environment_.coreListenerPort + offset);
    if (sys::tcpConnect("127.0.0.1", port, timings_.connectTimeout)) return true;
  }
  return false;
}

bool Core::restartOnFreePort(const std::shared_ptr<Run>& run) {
  std::string code;
  bool isHost = false;
  {
    std::lock_guard lock(mutex_);
    // A core that had its address got past its listeners: whatever ended it, it was not them.
    if (cmd_ != run || !myIP_.empty()) return false;
    code = code_;
    isHost = isHost_;
  }
  if (!defaultListenerPortHeld()) return false;
  // The core listens on it with TCP and UDP, on every address.
  const auto port = sys::freeListenerPort();
  if (!port) return false;
  std::shared_ptr<Run> taken;
  bool rules = false;
  uint64_t session = 0;
  {
    std::lock_guard lock(mutex_);
    if (cmd_ != run) return false;  // left meanwhile: the usual end of the run is all there is
    taken = takeRunLocked();
    rules = takeFirewallRulesLocked();
    session = session_;
    movingSession_ = session;
  }
  endRoom(taken, rules);
  const std::string first = std::to_string(environment_.coreListenerPort);
  const std::string last =
      std::to_string(environment_.coreListenerPort + coreDefaultListenerPorts - 1);
  const std::string held = "[网络] 内核的默认端口 " + first + "–" + last +
                           " 被别的程序占着（多半是电脑上的另一个 EasyTier）";
  auto started = startRoom(code, isHost, *port, session);
  {
    std::lock_guard lock(mutex_);
    movingSession_.reset();
  }
  if (started) {
    addLog(held + "，已改用空闲端口 " + std::to_string(*port) + " 重新启动");
  } else if (started.error().kind != ErrorKind::canceled) {
    addLog(held + "，改用空闲端口 " + std::to_string(*port) + " 也没能启动：" +
           started.error().message);
  }
  return true;
}

}  // namespace tavrin
