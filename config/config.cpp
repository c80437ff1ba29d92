#include "config/config.hpp"

#include <array>

#include "config/json_text.hpp"
#include "config/node_candidates.hpp"
#include "config/settings_check.hpp"
#include "sys/file.hpp"
#include "sys/os.hpp"

namespace tavrin {

namespace {

using nlohmann::json;

// Default peer lists that earlier versions wrote into config.json. A file still holding one of
// them exactly was never edited by its player and moves to today's defaults on load. The older
// lists name placeholder hosts under ".invalid" that can never resolve; a list the player edited
// keeps them, as any address the player chose.
const std::array<std::vector<std::string>, 5>& oldDefaultPeers() {
  static const std::array<std::vector<std::string>, 5> lists{{
      {"wss://relay.tavrin.invalid/", "tcp://aliyun.tavrin.invalid:51010",
       "udp://aliyun.tavrin.invalid:51010", "ws://aliyun.tavrin.invalid:51011/",
       "tcp://public.easytier.top:11010", "udp://public.easytier.top:11010",
       "ws://public.easytier.top:11011/", "wss://public.easytier.top:11012/",
       "tcp://shanghai.tavrin.invalid:7910", "udp://shanghai.tavrin.invalid:7910",
       "ws://shanghai.tavrin.invalid:7911/", "wss://shanghai.tavrin.invalid:7912/",
       "wss://cloudflare.tavrin.invalid/", "tcp://us-a.tavrin.invalid:11010",
       "wss://us-a.tavrin.invalid:11011/", "tcp://public.kkrainbow.top:11010",
       "udp://public.kkrainbow.top:11010"},
      {"tcp://aliyun.tavrin.invalid:51010", "udp://aliyun.tavrin.invalid:51010",
       "ws://aliyun.tavrin.invalid:51011/", "tcp://public.easytier.top:11010",
       "udp://public.easytier.top:11010", "ws://public.easytier.top:11011/",
       "wss://public.easytier.top:11012/", "tcp://shanghai.tavrin.invalid:7910",
       "udp://shanghai.tavrin.invalid:7910", "ws://shanghai.tavrin.invalid:7911/",
       "wss://shanghai.tavrin.invalid:7912/", "wss://cloudflare.tavrin.invalid/",
       "tcp://us-a.tavrin.invalid:11010", "wss://us-a.tavrin.invalid:11011/",
       "tcp://public.kkrainbow.top:11010", "udp://public.kkrainbow.top:11010"},
      {"tcp://public.easytier.top:11010", "udp://public.easytier.top:11010"},
      {"tcp://public.easytier.top:11010", "udp://public.easytier.top:11010",
       "tcp://shanghai.tavrin.invalid:7910", "udp://shanghai.tavrin.invalid:7910"},
      {"tcp://aliyun.tavrin.invalid:51010", "udp://aliyun.tavrin.invalid:51010",
       "tcp://shanghai.tavrin.invalid:7910", "udp://shanghai.tavrin.invalid:7910",
       "tcp://public.easytier.top:11010", "udp://public.easytier.top:11010"},
  }};
  return lists;
}

json listOrNull(const std::vector<std::string>& list) {
  return list.empty() ? json(nullptr) : json(list);
}

// Reads a list of texts; null stands for the empty list and a null entry for an empty text.
std::optional<std::vector<std::string>> readList(const json& value) {
  if (value.is_null()) return std::vector<std::string>{};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& entry : value) {
    if (entry.is_null()) {
      list.emplace_back();
    } else if (entry.is_string()) {
      list.push_back(entry.get<std::string>());
    } else {
      return std::nullopt;
    }
  }
  return list;
}

// Applies every key present in the object. Returns false when some key had the wrong type
// (that key is then left as it was). A null text or flag is no value and changes nothing.
bool applyKeys(const json& object, Config& config) {
  bool allTyped = true;
  auto text = [&](const char* key, std::string& field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (it->is_string())
      field = it->get<std::string>();
    else
      allTyped = false;
  };
  auto list = [&](const char* key, std::vector<std::string>& field) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (auto value = readList(*it))
      field = std::move(*value);
    else
      allTyped = false;
  };
  text("nickname", config.nickname);
  list("peers", config.peers);
  if (auto it = object.find("fix_firewall"); it != object.end() && !it->is_null()) {
    if (it->is_boolean())
      config.fixFirewall = it->get<bool>();
    else
      allTyped = false;
  }
  text("extra_args", config.extraArgs);
  list("recent_codes", config.recentCodes);
  text("mirror_mode", config.mirrorMode);
  list("custom_mirrors", config.customMirrors);
  return allTyped;
}

}  // namespace

nlohmann::ordered_json configJson(const Config& config) {
  return nlohmann::ordered_json{
      {"nickname", config.nickname},
      {"peers", listOrNull(config.peers)},
      {"fix_firewall", config.fixFirewall},
      {"extra_args", config.extraArgs},
      {"recent_codes", listOrNull(config.recentCodes)},
      {"mirror_mode", config.mirrorMode},
      {"custom_mirrors", listOrNull(config.customMirrors)},
  };
}

void mergeConfigJson(const json& object, Config& config) {
  if (object.is_object()) applyKeys(object, config);
}

Result<Config> parseConfigStrict(const json& object) {
  // A key the page leaves out counts as its empty value, the firewall switch included.
  Config config{.fixFirewall = false, .mirrorMode = ""};
  if (object.is_null()) return config;
  if (!object.is_object() || !applyKeys(object, config)) {
    return std::unexpected(Error::user("格式不对"));
  }
  return config;
}

bool onlyOldDefaults(const std::vector<std::string>& peers) {
  for (const auto& list : oldDefaultPeers()) {
    if (peers == list) return true;
  }
  return false;
}

Result<void> LockedConfig::save() {
  // Room codes are network credentials: no other account may read the file.
  return sys::writeFileAtomically(path_, jsonText(configJson(config_), 2),
                                  sys::FileMode::ownerOnly);
}

void ConfigStore::load(const std::filesystem::path& programFolder,
                       const std::function<std::string()>& hostName) {
  path_ = programFolder / "config.json";
  config_ = Config{};
  if (auto text = sys::readWholeFile(path_)) {
    // A file that is not valid JSON as a whole (cut off, say) gives every setting its default.
    mergeConfigJson(json::parse(*text, nullptr, false), config_);
  }
  if (config_.peers.empty() || onlyOldDefaults(config_.peers)) config_.peers = defaultPeers();
  if (config_.mirrorMode.empty()) config_.mirrorMode = "auto";
  // The file may have been written by another account: the status shows no more than a room
  // start would ever keep.
  if (config_.recentCodes.size() > recentCodeLimit) config_.recentCodes.resize(recentCodeLimit);
  if (config_.nickname.empty() && hostName) config_.nickname = hostName();
}

std::string systemHostName() { return sys::hostName().value_or(""); }

}  // namespace tavrin
