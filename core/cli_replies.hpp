#pragma once
// Reading what easytier-cli prints. Every reader takes the text as printed and never fails:
// anything it cannot use gives an empty result, because the CLI's output varies between
// versions and while the core is still starting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/peer.hpp"

namespace tavrin {

// Removes terminal colour and cursor codes: ESC "[" digits-and-semicolons one ASCII letter.
std::string stripTerminalCodes(std::string_view text);

// The bare IPv4 address of a `-o json node` reply ("10.0.0.5/24" gives "10.0.0.5"); "" when the
// reply is not JSON or holds no IPv4 address yet.
std::string parseNodeIP(std::string_view text);

// The IPv4 address in a text (a prefix length after "/" is dropped), as written; "" otherwise.
// IPv4-mapped IPv6 texts count as IPv4.
std::string ipOnly(std::string_view text);

// The first usable value among the keys: booleans and numbers as text, non-empty texts as they
// are; missing keys, null, empty texts, objects and arrays let the next key be tried.
std::string getStr(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

// The member table of a `-o json peer` reply (an array, or an object holding one).
std::vector<Peer> parsePeers(const nlohmann::json& value);

// "" for zero or less (the core's "0.00" means not measured), "<1 ms" below one millisecond, else
// the whole milliseconds (ties to even) and " ms".
std::string latencyText(double milliseconds);

// Whether a probe core's peer reply shows a remote peer (the node answered the handshake), and
// the latency it saw. nullopt: no remote peer yet.
std::optional<std::string> handshaked(std::string_view peerReply);

}  // namespace tavrin
