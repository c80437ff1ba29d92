#include "config/node_candidates.hpp"

#include "config/peer_uri.hpp"

namespace tavrin {

namespace {

// Only hosts that EasyTier itself names as public nodes: a row the core can never reach costs a
// multi-line error in the log about every second and a row in every node check. A host joins the
// table only once it has been seen working.
constexpr const char* relays = "能中转";
constexpr const char* same = "同上";

std::vector<NodeCandidate> buildTable() {
  return {
      {"tcp://public.easytier.top:11010", "香港节点", relays, "EasyTier 安装脚本写的默认节点"},
      {"udp://public.easytier.top:11010", "香港节点", relays, same},
      {"ws://public.easytier.top:11011/", "香港节点", relays, same},
      {"wss://public.easytier.top:11012/", "香港节点", relays, same},
      {"tcp://public.kkrainbow.top:11010", "美国节点", relays, "EasyTier 配置示例里的节点"},
      {"udp://public.kkrainbow.top:11010", "美国节点", relays, same},
  };
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NodeCandidate& candidate) {
  out = nlohmann::ordered_json{{"uri", candidate.uri},
                               {"name", candidate.name},
                               {"relay", candidate.relay},
                               {"source", candidate.source}};
}

const std::vector<NodeCandidate>& nodeCandidates() {
  static const std::vector<NodeCandidate> table = buildTable();
  return table;
}

// Before the table changes, its present list has to join oldDefaultPeers in config.cpp; otherwise
// files that saved it count as edited by the player and keep the outdated addresses.
std::vector<std::string> defaultPeers() {
  std::vector<std::string> peers;
  for (const auto& candidate : nodeCandidates()) peers.push_back(candidate.uri);
  return peers;
}

NodeCandidate candidateInfo(std::string_view uri) {
  for (const auto& candidate : nodeCandidates()) {
    if (candidate.uri == uri) return candidate;
  }
  auto parsed = parsePeerUri(uri);
  std::string name = parsed && !parsed->host.empty() ? parsed->host : std::string(uri);
  return {std::string(uri), name, "没说明", "你自己加的"};
}

}  // namespace tavrin
