#pragma once
// Tests public nodes for real: for each address a throw-away core joins a random network through
// that one node, and the node counts as working once it has answered the handshake.
//
// Thread safety: all operations may be called from any thread. The checker's lock guards the
// running flag and the rows; probes run without it. Background tasks are joined on destruction.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/node_candidates.hpp"
#include "sys/error.hpp"
#include "sys/task_group.hpp"

namespace tavrin {

struct NodeCheckTimings {
  int slots = 6;  // probe cores at a time
  std::chrono::milliseconds resolveDeadline{4000};
  std::chrono::milliseconds probeLifetime{15000};  // the probe core is killed by then at the latest
  std::chrono::milliseconds handshakeWindow{12000};
  std::chrono::milliseconds askEvery{600};
  std::chrono::milliseconds cliDeadline{4000};
};

struct NodeResult {
  NodeCandidate candidate;
  std::string state = "waiting";  // "waiting", "testing", "ok", "fail"
  int64_t ms = 0;                 // launch to first handshake, on "ok"
  std::string lat;                // the node's latency as the probe saw it, on "ok"
  std::string detail;             // the reason, on "fail"
};

void to_json(nlohmann::ordered_json& out, const NodeResult& result);

// The URIs of the working rows, fastest first (equal times keep their row order).
std::vector<std::string> okNodes(const std::vector<NodeResult>& results);

struct ProbeOutcome {
  int64_t ms = 0;
  std::string lat;
  std::string error;  // empty on success
};

class NodeChecker {
 public:
  NodeChecker(std::filesystem::path coreDir, NodeCheckTimings timings);
  ~NodeChecker();
  NodeChecker(const NodeChecker&) = delete;
  NodeChecker& operator=(const NodeChecker&) = delete;

  // Replaces the rows with one "waiting" row per URI and starts probing in the background.
  // Refused while a check runs.
  [[nodiscard]] Result<void> start(const std::vector<std::string>& uris);

  // Ends a check under way and waits until its probe cores are gone (the program's end).
  void stop();

  // {"running": bool, "results": [rows] or null}
  [[nodiscard]] nlohmann::ordered_json Snapshot() const;
  [[nodiscard]] std::vector<NodeResult> results() const;
  [[nodiscard]] bool running() const;

  // One probe, on the calling thread.
  [[nodiscard]] ProbeOutcome probeNode(const std::string& uri, std::stop_token stop) const;

 private:
  void setNode(std::size_t index, const std::function<void(NodeResult&)>& change);
  void probeRow(const std::string& uri, std::size_t index, std::stop_token stop);
  void runCheck(std::vector<std::string> uris, std::stop_token stop);

  const std::filesystem::path dir_;
  const NodeCheckTimings timings_;
  mutable std::mutex mutex_;  // the node checker lock
  bool running_ = false;
  std::vector<NodeResult> results_;
  TaskGroup tasks_;
};

}  // namespace tavrin
