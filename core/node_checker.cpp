/*
 * Checks a list of node addresses in the background and keeps one result row per address, readable
 * while the check runs. start fills the rows and hands the list to runCheck, whose worker threads
 * take addresses by index; probeRow marks a row, runs probeNode and writes the outcome back
 * through setNode. The index is the only link between list and rows, so the rows must keep their
 * order and number while running_ is set. probeNode reads only constant members and needs no lock.
 */
#include "core/node_checker.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>

#include "config/peer_uri.hpp"
#include "config/settings_check.hpp"
#include "core/cli_replies.hpp"
#include "core/cli_runner.hpp"
#include "core/easytier_command.hpp"
#include "core/easytier_start.hpp"
#include "core/node_address.hpp"
#include "sys/crypto.hpp"
#include "sys/net.hpp"
#include "sys/process.hpp"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NodeResult& result) {
  // The candidate's own fields go in first, since ordered_json keeps the order of insertion.
  to_json(out, result.candidate);
  out["state"] = result.state;
  out["ms"] = result.ms;
  out["lat"] = result.lat;
  out["detail"] = result.detail;
}

std::vector<std::string> okNodes(const std::vector<NodeResult>& results) {
  std::vector<NodeResult> ok;
  std::ranges::copy_if(results, std::back_inserter(ok),
                       [](const NodeResult& row) { return row.state == "ok"; });
  // Rows at 80, 40 and 40 ms come out as second, third, first.
  std::ranges::stable_sort(ok, {}, &NodeResult::ms);
  std::vector<std::string> uris;
  for (const auto& row : ok) uris.push_back(row.candidate.uri);
  return uris;
}

NodeChecker::NodeChecker(std::filesystem::path coreDir, NodeCheckTimings timings)
    : dir_(std::move(coreDir)), timings_(timings) {}

// Joins while the lock and the rows still exist, because the workers use both.
NodeChecker::~NodeChecker() { tasks_.stopAndJoin(); }

Result<void> NodeChecker::start(const std::vector<std::string>& uris) {
  if (uris.size() > nodeCheckLimit) {
    return std::unexpected(
        Error::user("一次最多体检 " + std::to_string(nodeCheckLimit) + " 个节点"));
  }
  {
    // Testing and setting the flag under one hold lets only one of two simultaneous calls through.
    std::lock_guard lock(mutex_);
    if (running_) return std::unexpected(Error::user("正在体检，等一下"));
    running_ = true;
    results_.clear();
    for (const auto& uri : uris) results_.push_back(NodeResult{.candidate = candidateInfo(uri)});
  }
  // The list is copied into the task, which may outlive the caller's vector.
  auto spawned = tasks_.spawn([this, uris](std::stop_token stop) { runCheck(uris, stop); });
  if (!spawned) {
    // Without this rollback the flag would stay set and every later start would be refused.
    std::lock_guard lock(mutex_);
    running_ = false;
    results_.clear();
    return std::unexpected(spawned.error());
  }
  return {};
}

void NodeChecker::stop() { tasks_.stopAndJoin(); }

void NodeChecker::runCheck(std::vector<std::string> uris, std::stop_token stop) {
  // As many workers as probes may run at a time, each taking the next row in list order: a long
  // list costs no thread per address.
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic increment gives each index to one worker. After a stop no further row is taken,
    // and the rest stay "waiting".
    for (std::size_t index = next++; index < uris.size() && !stop.stop_requested();
         index = next++) {
      probeRow(uris[index], index, stop);
    }
  };
  {
    std::vector<std::jthread> workers;
    // With 6 slots, 3 addresses get 3 workers and an empty list gets none; a slot setting of 0
    // still counts as 1.
    const auto count = std::min<std::size_t>(std::max(1, timings_.slots), uris.size());
    for (std::size_t i = 0; i < count; ++i) {
      try {
        workers.emplace_back(worker);
      } catch (const std::system_error& error) {
        if (!workers.empty()) break;  // fewer workers take longer, that is all
        const std::string detail = noThreadError(error.what()).message;
        for (std::size_t index = 0; index < uris.size(); ++index) {
          setNode(index, [&](NodeResult& row) {
            row.state = "fail";
            row.detail = detail;
          });
        }
      }
    }
  }  // every worker has ended here
  // Cleared only after the last row is written, so a new start cannot replace the rows under a
  // worker.
  std::lock_guard lock(mutex_);
  running_ = false;
}

void NodeChecker::probeRow(const std::string& uri, std::size_t index, std::stop_token stop) {
  setNode(index, [](NodeResult& row) { row.state = "testing"; });
  ProbeOutcome outcome;
  // An exception leaving a worker thread would end the whole program, so it becomes the row's
  // failure text instead.
  try {
    outcome = probeNode(uri, stop);
  } catch (...) {
    outcome = {.error = "体检出错：" + currentExceptionText()};
  }
  setNode(index, [&](NodeResult& row) {
    if (outcome.error.empty()) {
      row.state = "ok";
      row.ms = outcome.ms;
      row.lat = outcome.lat;
    } else {
      row.state = "fail";
      row.detail = outcome.error;
    }
  });
}

// The change runs with the lock held: it must be short and must not call a method that takes the
// same lock.
void NodeChecker::setNode(std::size_t index, const std::function<void(NodeResult&)>& change) {
  std::lock_guard lock(mutex_);
  if (index < results_.size()) change(results_[index]);
}

nlohmann::ordered_json NodeChecker::Snapshot() const {
  std::lock_guard lock(mutex_);
  // A map reply: keys in ascending order.
  nlohmann::ordered_json snapshot;
  snapshot["results"] =
      results_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(results_);
  snapshot["running"] = running_;
  return snapshot;
}

std::vector<NodeResult> NodeChecker::results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

bool NodeChecker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

ProbeOutcome NodeChecker::probeNode(const std::string& uri, std::stop_token stop) const {
  auto parsed = parsePeerUri(uri);
  if (!parsed || parsed->host.empty()) return {.error = "地址格式不对"};
  if (auto usable = checkPeerUri(uri); !usable) return {.error = usable.error().message};
  // Looked up before any process starts, so a bad name gets its own reason instead of ending as a
  // handshake timeout.
  auto host = checkHost(parsed->host, timings_.resolveDeadline, stop);
  if (host.outcome == HostCheck::Outcome::unresolved) return {.error = "域名解析失败"};
  if (host.outcome == HostCheck::Outcome::unusable) {
    return {.error = "域名解析到无效地址 " + host.firstAddress + "（可能被 DNS 污染）"};
  }

  std::array<std::byte, 8> random{};
  if (auto drawn = sys::secureRandom(random); !drawn) {
    return {.error = "内核启动失败：" + drawn.error().message};
  }
  const std::string tag = sys::toHex(random);
  // A throw-away network: nobody else can be in it, and its secret only has to be non-empty.
  const std::string secret = tag + "p";
  // Failing to find a free port does not end the probe; it goes on with the fixed one.
  const uint16_t port = sys::freeLocalPort().value_or(15888);

  // Taken before the launch, so the reported time includes the core's own startup.
  const auto started = Clock::now();
  auto probe = sys::Process::spawn({.program = corePath(dir_),
                                    .args = probeArguments("tavrin-probe-" + tag, port, uri),
                                    .workingDir = dir_,
                                    .extraEnv = secretEnvironment(secret),
                                    .dropInheritedEnv = easyTierDroppedVariables(),
                                    .trustedProgram = true,
                                    .captureOutput = false,
                                    .discardOutput = true});
  if (!probe) return {.error = "内核启动失败：" + probe.error().message};

  // The timeout is assumed from the outset and replaced only by a handshake; a stop request leaves
  // it in place too.
  ProbeOutcome outcome{.error = "握手超时（被拦了或节点关了）"};
  while (Clock::now() - started < timings_.handshakeWindow) {
    if (!sleepFor(timings_.askEvery, stop)) break;
    // Caps the CLI call by what is left of the probe's life. With the default timings, a round
    // begun at 11.9 s asks at about 12.5 s and gets 2.5 s instead of 4.
    auto left = timings_.probeLifetime -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (left <= std::chrono::milliseconds::zero()) break;
    auto reply =
        runCli(dir_, port, {"-o", "json", "peer"}, std::min(timings_.cliDeadline, left), stop);
    // A failed call is no verdict on the node, as the core may still be starting; the next round
    // asks again.
    if (!reply) continue;
    if (auto latency = handshaked(*reply)) {
      // Replacing the whole outcome also empties the error, which probeRow reads as success.
      outcome = {.ms = millisecondsSince(started), .lat = *latency};
      break;
    }
  }
  // Every way out of the loop passes here, and the wait keeps the worker from taking its next
  // address while this core is still alive.
  probe->kill();
  (void)probe->wait();
  return outcome;
}

}  // namespace tavrin
