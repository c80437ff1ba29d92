#pragma once
// One row of a room's member table, as the page shows it.

#include <string>

#include <nlohmann/json.hpp>

namespace tavrin {

struct Peer {
  std::string name;     // the member's EasyTier host name: the player's nickname
  std::string ip;       // virtual IPv4 address, "" when it has none
  std::string latency;  // "<1 ms", "12 ms", the CLI's own text, or ""
  std::string route;    // "本机", "直连", "中转" or ""
  bool self = false;

  bool operator==(const Peer&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Peer& peer);

}  // namespace tavrin
