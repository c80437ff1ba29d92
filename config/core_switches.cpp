#include "config/core_switches.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "config/text.hpp"

namespace tavrin {

namespace {

// Switches without a value. Each one changes how the core reaches its peers or carries traffic,
// nothing else: no listener, no proxied network, no file, no other identity.
constexpr std::string_view flagSwitches[] = {
    "--disable-p2p",    // every peer through the relay
    "--disable-ipv6",   // no IPv6 between peers
    "--latency-first",  // routes by latency instead of hop count
    "--multi-thread",   // the core's runtime on several threads
    "--disable-udp-hole-punching",
    "--enable-kcp-proxy",  // TCP between members carried over KCP
    "--disable-kcp-input",
    "--enable-quic-proxy",  // TCP between members carried over QUIC
    "--disable-quic-input",
};

struct ValueSwitch {
  std::string_view name;
  std::string_view allowedText;  // for the player: what the value may be
  bool (*valid)(std::string_view value);
};

bool compressionName(std::string_view value) { return value == "none" || value == "zstd"; }

// An MTU the adapter takes: IPv4's minimum datagram size up to Ethernet's frame.
bool mtuValue(std::string_view value) {
  if (value.empty() || value.size() > 4 ||
      !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number >= 576 && number <= 1500;
}

constexpr ValueSwitch valueSwitches[] = {
    {"--compression", "none 或 zstd", compressionName},
    {"--mtu", "576 到 1500 的数字", mtuValue},
};

bool isFlag(std::string_view name) {
  return std::ranges::find(flagSwitches, name) != std::end(flagSwitches);
}

const ValueSwitch* valueSwitch(std::string_view name) {
  auto found = std::ranges::find(valueSwitches, name, &ValueSwitch::name);
  return found == std::end(valueSwitches) ? nullptr : &*found;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string notAllowed(std::string_view item) {
  return "额外内核参数里的" + quoted(item) + "不能用。只能用这些：" + allowedSwitchesText();
}

}  // namespace

std::string allowedSwitchesText() {
  std::string text;
  for (auto flag : flagSwitches) text += std::string(flag) + "、";
  for (const auto& option : valueSwitches) {
    text += std::string(option.name) + "=" + std::string(option.allowedText);
    if (&option != &valueSwitches[std::size(valueSwitches) - 1]) text += "、";
  }
  return text;
}

SortedSwitches sortCoreSwitches(std::string_view text) {
  SortedSwitches sorted;
  const auto words = splitWords(text);
  std::vector<std::string_view> seen;  // the core refuses a switch given twice
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto equals = word.find('=');
    const std::string_view name = std::string_view(word).substr(0, equals);
    auto refuse = [&](std::string item, std::string reason) {
      sorted.refused.push_back({std::move(item), std::move(reason)});
    };
    auto firstTime = [&](std::string_view item) {
      if (std::ranges::find(seen, name) == seen.end()) return true;
      refuse(std::string(item), "额外内核参数里的 " + std::string(name) + " 写了不止一次");
      return false;
    };

    if (isFlag(name)) {
      if (equals != std::string::npos) {
        refuse(word,
               "额外内核参数里的" + tavrin::quoted(word) + "不用带值，直接写 " + std::string(name));
      } else if (firstTime(word)) {
        seen.push_back(name);
        sorted.words.push_back(word);
      }
      continue;
    }
    const ValueSwitch* option = valueSwitch(name);
    if (option == nullptr) {
      refuse(word, notAllowed(word));
      continue;
    }
    std::optional<std::string> value;
    std::string item = word;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size() && !words[i + 1].starts_with('-')) {
      value = words[++i];
      item += " " + *value;
    }
    const std::string hint =
        std::string(option->name) + " 要跟 " + std::string(option->allowedText);
    if (!value) {
      refuse(item, "额外内核参数里的 " + std::string(option->name) + " 少了值：" + hint);
    } else if (!option->valid(*value)) {
      refuse(item, "额外内核参数里的" + tavrin::quoted(item) + "值不对：" + hint);
    } else if (firstTime(item)) {
      seen.push_back(option->name);
      sorted.words.push_back(std::string(option->name) + "=" + *value);
    }
  }
  return sorted;
}

Result<std::vector<std::string>> checkCoreSwitches(std::string_view text) {
  if (text.size() > extraArgsLimit) {
    return std::unexpected(
        Error::user("额外内核参数太长了，最多 " + std::to_string(extraArgsLimit) + " 个字符"));
  }
  auto sorted = sortCoreSwitches(text);
  if (!sorted.refused.empty()) return std::unexpected(Error::user(sorted.refused.front().reason));
  return std::move(sorted.words);
}

}  // namespace tavrin
