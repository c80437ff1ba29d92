/*
 * Keeps one fixed table of node addresses with their display notes and answers questions from it.
 * The table is built on the first call of nodeCandidates, and both defaultPeers and candidateInfo
 * walk that same copy in row order. ConfigStore::load takes the defaultPeers list when the loaded
 * peers are empty or an outdated default. An address outside the table is described through
 * parsePeerUri instead.
 */
#include "config/node_candidates.hpp"

#include "config/peer_uri.hpp"

namespace tavrin {

namespace {

// Only two public hosts are documented by EasyTier itself; they sit in the rows whose transports
// they offer. The other rows keep their place with hosts under the reserved ".invalid" domain,
// which can never resolve, until their real addresses are confirmed (see the README).
constexpr const char* relays = "能中转";
constexpr const char* meetOnly = "只碰头";
// Refers to the source note of the row above, so a host's first row must stay on top of its others
// when rows are moved or removed.
constexpr const char* same = "同上";
constexpr const char* placeholder = "占位地址，真实节点待核实";

std::vector<NodeCandidate> buildTable() {
  return {
      {"wss://relay.tavrin.invalid/", "自建节点（Cloudflare）", relays, placeholder},
      {"tcp://aliyun.tavrin.invalid:51010", "阿里云节点", relays, placeholder},
      {"udp://aliyun.tavrin.invalid:51010", "阿里云节点", relays, same},
      {"ws://aliyun.tavrin.invalid:51011/", "阿里云节点", relays, same},
      {"tcp://public.easytier.top:11010", "香港节点", relays, "EasyTier 安装脚本写的默认节点"},
      {"udp://public.easytier.top:11010", "香港节点", relays, same},
      {"ws://public.easytier.top:11011/", "香港节点", relays, same},
      {"wss://public.easytier.top:11012/", "香港节点", relays, same},
      {"tcp://shanghai.tavrin.invalid:7910", "上海节点", meetOnly, placeholder},
      {"udp://shanghai.tavrin.invalid:7910", "上海节点", meetOnly, same},
      {"ws://shanghai.tavrin.invalid:7911/", "上海节点", meetOnly, same},
      {"wss://shanghai.tavrin.invalid:7912/", "上海节点", meetOnly, same},
      {"wss://cloudflare.tavrin.invalid/", "Cloudflare 节点", meetOnly, placeholder},
      {"tcp://us-a.tavrin.invalid:11010", "美国节点 A", relays, placeholder},
      {"wss://us-a.tavrin.invalid:11011/", "美国节点 A", relays, same},
      {"tcp://public.kkrainbow.top:11010", "美国节点 B", relays, "EasyTier 配置示例里的节点"},
      {"udp://public.kkrainbow.top:11010", "美国节点 B", relays, same},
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
