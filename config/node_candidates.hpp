#pragma once
// The built-in table of public EasyTier nodes: the default peer list, the list a node check tests
// when none is given, and the description shown beside every checked address.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

struct NodeCandidate {
  std::string uri;
  std::string name;
  std::string relay;  // "能中转" or "只碰头"; "没说明" for an address not in the table
  std::string source;  // where the entry comes from; "你自己加的" for an address not in the table
};

void to_json(nlohmann::ordered_json& out, const NodeCandidate& candidate);

// The table in its fixed order; built once, never changed.
const std::vector<NodeCandidate>& nodeCandidates();

// The URIs of the table in table order: the peers a fresh installation starts with.
std::vector<std::string> defaultPeers();

// The description of any address: the table row when the URI matches one byte for byte, otherwise
// the host (or the whole text when there is none) with the "unknown node" notes.
NodeCandidate candidateInfo(std::string_view uri);

}  // namespace tavrin
