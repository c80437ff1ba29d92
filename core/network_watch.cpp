// When the machine moves to another network, the running core keeps stale connections: restart
// it with the same room once the new addresses have lasted.
#include <algorithm>

#include "core/core.hpp"
#include "core/easytier_command.hpp"
#include "core/network_watch.hpp"
#include "sys/ip_address.hpp"

namespace tavrin {

namespace {

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string addressSet(const std::vector<sys::NetInterface>& interfaces) {
  std::vector<std::string> addresses;
  for (const auto& interface : interfaces) {
    if (!interface.up || interface.loopback || sameNameIgnoringCase(interface.name, adapterName)) {
      continue;
    }
    for (const auto& address : interface.addresses) {
      if (sys::isLinkLocal(address.address) || sys::isLoopback(address.address)) continue;
      addresses.push_back(address.address);
    }
  }
  std::ranges::sort(addresses);
  std::string joined;
  for (const auto& address : addresses) {
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  return joined;
}

std::string Core::localAddrs() {
  auto interfaces = environment_.listInterfaces();
  return interfaces ? addressSet(*interfaces) : std::string{};
}

void Core::watchNetwork(std::shared_ptr<Run> run, std::stop_token runStop,
                        std::stop_token lifetime) {
  using Clock = std::chrono::steady_clock;
  const std::string baseline = localAddrs();
  std::string candidate;
  Clock::time_point candidateSince;
  std::string code;
  bool isHost = false;
  EitherStop stop(runStop, lifetime);
  for (;;) {
    if (!sleepFor(timings_.watchEvery, stop.token())) return;
    {
      std::lock_guard lock(mutex_);
      if (cmd_ != run) return;
      code = code_;
      isHost = isHost_;
    }
    std::string now = localAddrs();
    if (now == baseline || now.empty()) {
      candidate.clear();
      continue;
    }
    if (now != candidate) {
      candidate = now;
      candidateSince = Clock::now();
      continue;
    }
    if (Clock::now() - candidateSince >= timings_.changeSettles) break;
  }

  // Restart. Stop ends this run's own stop token, so only the program's end interrupts from here.
  // The session is the one this Stop set: a Leave right after it must not be taken for ours.
  const uint64_t session = stopRun();
  if (!sleepFor(timings_.restartPause, lifetime)) return;
  {
    std::lock_guard lock(mutex_);
    // A Leave, a new room or another restart happened in the pause: theirs is the last word.
    if (session_ != session) return;
  }
  if (auto started = Start(code, isHost); !started) {
    if (started.error().kind == ErrorKind::canceled) return;  // the player left meanwhile
    addLog("[网络] 重新连接失败：" + started.error().message);
  } else {
    addLog("[网络] 检测到网络切换，已用同一个房间码重新连接");
  }
}

}  // namespace tavrin
