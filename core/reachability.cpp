// Right after a launch: can any configured public node be reached at all? Without one the core
// never gets an address, and the player should learn why instead of staring at "分配中…".
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

#include "config/peer_uri.hpp"
#include "core/core.hpp"
#include "core/node_address.hpp"
#include "installer/short_error.hpp"
#include "sys/net.hpp"

namespace tavrin {

namespace {

struct PeerCheck {
  std::string uri;
  int64_t ms = 0;
  std::string err;   // why the node is not usable; empty when it is
  bool udp = false;  // the address is fine but the transport cannot be tried in advance
};

PeerCheck checkOne(const std::string& uri, const CoreTimings& timings, std::stop_token stop) {
  PeerCheck check{.uri = uri};
  auto parsed = parsePeerUri(uri);
  if (!parsed || parsed->authority.empty()) {
    check.err = "地址格式不对";
    return check;
  }
  const auto started = std::chrono::steady_clock::now();
  auto host = checkHost(parsed->host, timings.resolveDeadline, stop);
  if (host.outcome == HostCheck::Outcome::unresolved) {
    check.err = "域名解析失败";
    return check;
  }
  if (host.outcome == HostCheck::Outcome::unusable) {
    check.err = "域名解析到了无效地址 " + host.firstAddress + "（可能被 DNS 污染或域名失效）";
    return check;
  }
  if (parsed->scheme != "tcp") {
    check.udp = true;
    return check;
  }
  // Without a port there is nothing to dial; the connect error says so in the usual words.
  unsigned port = 0;
  std::from_chars(parsed->port.data(), parsed->port.data() + parsed->port.size(), port);
  Result<void> connected =
      port == 0 || port > 65535
          ? Result<void>(std::unexpected(Error::of(ErrorKind::other, "missing port in address")))
          : sys::tcpConnect(parsed->host, static_cast<uint16_t>(port), timings.connectTimeout,
                            stop);
  if (!connected) {
    check.err = "连不上（" + shortErr(connected.error()) + "）";
    return check;
  }
  check.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count();
  return check;
}

}  // namespace

void Core::checkPeers(std::shared_ptr<Run> run, std::vector<std::string> peers,
                      std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::queue<PeerCheck> results;
  {
    std::vector<std::jthread> checks;
    for (const auto& uri : peers) {
      auto check = [&, uri] {
        PeerCheck outcome;
        try {
          outcome = checkOne(uri, timings_, stop);
        } catch (...) {
          outcome = {.uri = uri, .err = "检查出错（" + currentExceptionText() + "）"};
        }
        std::lock_guard lock(mutex);
        results.push(std::move(outcome));
        arrived.notify_one();
      };
      try {
        checks.emplace_back(check);
      } catch (const std::system_error&) {
        check();  // no thread to be had: check this one here, one after the other
      }
    }
    bool reachable = false;
    for (std::size_t taken = 0; taken < peers.size(); ++taken) {
      PeerCheck check;
      {
        std::unique_lock lock(mutex);
        if (!arrived.wait(lock, stop, [&] { return !results.empty(); })) return;
        check = std::move(results.front());
        results.pop();
      }
      if (check.udp) {
        addLog("[节点] " + check.uri + " 地址正常（UDP 没法提前测通不通，以实际连接为准）");
      } else if (!check.err.empty()) {
        addLog("[节点] " + check.uri + " " + check.err);
      } else {
        addLog("[节点] " + check.uri + " 可用（" + std::to_string(check.ms) + " ms）");
        reachable = true;
      }
    }
    if (peers.empty() || reachable) return;
  }
  std::lock_guard lock(mutex_);
  if (running_ && cmd_ == run && lastErr_.empty() && myIP_.empty()) {
    lastErr_ = noReachableNodeError;
  }
}

}  // namespace tavrin
