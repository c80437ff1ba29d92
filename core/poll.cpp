// Reading the room's state from the CLI every two seconds.
#include "core/cli_replies.hpp"
#include "core/cli_runner.hpp"
#include "core/core.hpp"
#include "core/subnet_clash.hpp"

namespace tavrin {

void Core::pollLoop(std::shared_ptr<Run> run, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto period = timings_.pollEvery;
  auto lastTick = Clock::now();
  std::string checkedAddress;
  for (;;) {
    // A ticker that drops ticks while a poll runs: after a long poll the missed tick fires at
    // once and the rhythm of the original start resumes.
    auto nextTick = lastTick + period;
    auto now = Clock::now();
    if (now < nextTick) {
      if (!sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now) +
                        std::chrono::milliseconds(1),
                    stop)) {
        return;
      }
      lastTick = nextTick;
    } else {
      lastTick = nextTick + (now - nextTick) / period * period;
    }
    if (stop.stop_requested() || !isCurrent(run)) return;
    refresh(run, stop, checkedAddress);
  }
}

Result<std::string> Core::cli(const std::vector<std::string>& request, std::stop_token stop) {
  uint16_t port = 0;
  {
    std::lock_guard lock(mutex_);
    port = rpcPort_;
  }
  return runCli(dir_, port, request, timings_.cliDeadline, std::move(stop));
}

void Core::refresh(const std::shared_ptr<Run>& run, std::stop_token stop,
                   std::string& checkedAddress) {
  std::string address;
  if (auto node = cli({"-o", "json", "node"}, stop)) address = parseNodeIP(*node);
  // Before the address is shown or tuned for: a room that would cover a local network ends here.
  // The core's DHCP may move the room to another subnet later, so every new address is checked.
  if (!address.empty() && address != checkedAddress) {
    if (!roomAddressIsSafe(run, address)) return;
    checkedAddress = address;
  }

  std::optional<std::vector<Peer>> table;
  std::string raw;
  if (auto peers = cli({"-o", "json", "peer"}, stop)) {
    auto decoded = nlohmann::json::parse(*peers, nullptr, false);
    if (decoded.is_discarded()) {
      raw = *peers;
    } else {
      table = parsePeers(decoded);
    }
  }
  if (!table && raw.empty()) {
    if (auto plain = cli({"peer"}, stop)) raw = *plain;
  }

  std::string tuneFor;
  {
    std::lock_guard lock(mutex_);
    // The core may have ended or been stopped while the CLI ran: a finished run shows nothing.
    if (cmd_ != run) return;
    if (!address.empty()) {
      myIP_ = address;
      if (lastErr_ == noReachableNodeError) lastErr_.clear();
    }
    peers_ = std::move(table);
    rawPeers_ = std::move(raw);
    if (!myIP_.empty() && !fixedNet_) {
      fixedNet_ = true;
      tuneFor = myIP_;
    }
  }
  if (!tuneFor.empty()) tune(run, tuneFor);
}

bool Core::roomAddressIsSafe(const std::shared_ptr<Run>& run, const std::string& address) {
  std::string reason;
  if (auto interfaces = environment_.listInterfaces(); !interfaces) {
    reason = "读不到本机的网卡（" + interfaces.error().message +
             "），没法确认房间的网段不会挡住你本地的网络，已退出房间";
  } else if (auto clash = findSubnetClash(address, *interfaces)) {
    reason = subnetClashError(*clash);
  }
  if (reason.empty()) return true;
  std::shared_ptr<Run> taken;
  bool rules = false;
  {
    std::lock_guard lock(mutex_);
    if (cmd_ != run) return false;
    taken = takeRunLocked();
    rules = takeFirewallRulesLocked();
    lastErr_ = reason;
  }
  endRoom(taken, rules);
  addLog("[网络] " + reason);
  return false;
}

void Core::tune(const std::shared_ptr<Run>& run, const std::string& address) {
  if (!environment_.tuning) return;
  const bool fixFirewall = config_.lock()->fixFirewall;
  auto lines = environment_.tuning->tuneNetwork(address, fixFirewall);
  if (fixFirewall) {
    bool roomEnded = false;
    {
      std::lock_guard lock(mutex_);
      roomEnded = cmd_ != run;
      if (!roomEnded) firewallRules_ = true;
    }
    // The room ended while its rule went in: the rule must not outlive it.
    if (roomEnded) environment_.tuning->removeRules();
  }
  for (const auto& line : lines) addLog(line);
}

}  // namespace tavrin
