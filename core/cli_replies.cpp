#include "core/cli_replies.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "sys/ip_address.hpp"

namespace tavrin {

void to_json(nlohmann::ordered_json& out, const Peer& peer) {
  out = nlohmann::ordered_json{{"name", peer.name},
                               {"ip", peer.ip},
                               {"latency", peer.latency},
                               {"route", peer.route},
                               {"self", peer.self}};
}

namespace {

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string_view trimAscii(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Shortest decimal form without exponent: 1 → "1", 12.5 → "12.5", 0.25 → "0.25".
std::string numberText(const nlohmann::json& number) {
  // Integers skip the conversion to double, which could lose digits above 2^53.
  if (number.is_number_integer()) return number.dump();
  double value = number.get<double>();
  // In fixed form the largest double needs 309 digits and the tiniest a few hundred decimals, so
  // 512 bytes hold either.
  char buffer[512];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc{}) return number.dump();
  return std::string(buffer, end);
}

std::optional<double> readDecimal(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a finite number: "12.5" passes; "12 ms", "" and "inf" do not.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The pointer refers into value and must not outlive it. nlohmann::json keeps object keys sorted,
// so among several arrays the one whose key sorts first wins, not the one printed first.
const nlohmann::json* rowList(const nlohmann::json& value) {
  if (value.is_array()) return &value;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (member.is_array()) return &member;
    }
  }
  return nullptr;
}

}  // namespace

std::string stripTerminalCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
        ++j;
      }
      // Only a complete sequence is dropped: ESC[31mOK becomes OK, while ESC[?25l stays because
      // "?" is neither digit nor semicolon.
      if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])) &&
          static_cast<unsigned char>(text[j]) < 0x80) {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string ipOnly(std::string_view text) {
  text = trimAscii(text);
  text = text.substr(0, text.find('/'));
  if (sys::isIpv4(text) || sys::isIpv4Mapped(text)) return std::string(text);
  return {};
}

std::string parseNodeIP(std::string_view text) {
  auto reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_object()) return {};
  auto address = reply.find("ipv4_addr");
  if (address == reply.end() || address->is_null()) return {};
  if (!address->is_string()) return {};
  return ipOnly(address->get<std::string>());
}

std::string getStr(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return {};
  for (auto key : keys) {
    auto found = object.find(key);
    if (found == object.end()) continue;
    // False is a usable value too: it ends the search as "false" and does not let the next key be
    // tried.
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    if (found->is_number()) return numberText(*found);
    if (found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return {};
}

std::string latencyText(double milliseconds) {
  // The core writes "0.00" for a member it has not measured yet (a route learned through others),
  // which is no latency at all; a negative one is no measurement either.
  if (milliseconds <= 0) return {};
  if (milliseconds < 1) return "<1 ms";
  char buffer[400];
  // printf rounds ties to even, as the page has always shown it.
  std::snprintf(buffer, sizeof buffer, "%.0f ms", milliseconds);
  return buffer;
}

std::vector<Peer> parsePeers(const nlohmann::json& value) {
  std::vector<Peer> peers;
  const nlohmann::json* rows = rowList(value);
  if (rows == nullptr) return peers;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    Peer peer;
    peer.name = getStr(row, {"hostname", "host_name", "name"});
    peer.ip = ipOnly(getStr(row, {"ipv4"}));
    peer.latency = getStr(row, {"lat_ms", "latency_ms", "latency"});
    if (!peer.latency.empty() && peer.latency != "-") {
      // Text that is no plain number, such as "12 ms", stays as it was printed.
      if (auto ms = readDecimal(peer.latency)) peer.latency = latencyText(*ms);
    }
    std::string cost = lowerCase(getStr(row, {"cost"}));
    // A numeric cost of 1 arrives here as "1" and counts as direct; any other non-empty cost, such
    // as "2", counts as relayed.
    if (cost.find("local") != std::string::npos) {
      peer.route = "本机";
      peer.self = true;
    } else if (cost == "p2p" || cost == "1") {
      peer.route = "直连";
    } else if (!cost.empty()) {
      peer.route = "中转";
    }
    // A row without an IPv4 address is left out unless it is the local one, which is kept even
    // with an empty address.
    if (!peer.ip.empty() || peer.self) peers.push_back(std::move(peer));
  }
  return peers;
}

std::optional<std::string> handshaked(std::string_view peerReply) {
  auto rows = nlohmann::json::parse(peerReply, nullptr, false);
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    std::string cost = lowerCase(getStr(row, {"cost"}));
    if (cost.empty() || cost.find("local") != std::string::npos) continue;
    auto ms = readDecimal(getStr(row, {"lat_ms"}));
    // The first remote row decides. An empty string still means that a peer was seen, only without
    // a readable latency, so callers must tell it apart from nullopt.
    return ms ? latencyText(*ms) : std::string{};
  }
  return std::nullopt;
}

}  // namespace tavrin
