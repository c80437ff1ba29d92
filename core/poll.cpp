// Reading the room's state from the CLI every two seconds.
#include "core/cli_replies.hpp"
#include "core/cli_runner.hpp"
#include "core/core.hpp"

namespace tavrin {

void Core::pollLoop(std::shared_ptr<Run> run, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto period = timings_.pollEvery;
  auto lastTick = Clock::now();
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
    refresh(run, stop);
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

void Core::refresh(const std::shared_ptr<Run>& run, std::stop_token stop) {
  std::string address;
  if (auto node = cli({"-o", "json", "node"}, stop)) address = parseNodeIP(*node);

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
  if (tuneFor.empty() || !environment_.tuning) return;
  bool fixFirewall = config_.lock()->fixFirewall;
  for (const auto& line : environment_.tuning->tuneNetwork(tuneFor, fixFirewall)) addLog(line);
}

}  // namespace tavrin
