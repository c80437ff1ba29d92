#pragma once
// Download mirrors: the built-in table, the player's own mirrors from the settings, the package
// URL on each, and the speed probe that measures one mirror.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "sys/http_client.hpp"

namespace tavrin {

struct Mirror {
  std::string id;
  std::string name;
  std::string prefix;  // put in front of the asset URL; empty for the code host itself
  bool custom = false;

  bool operator==(const Mirror&) const = default;
};

struct Probe {
  std::string state;  // "testing", "ok", "fail"
  int64_t ms = 0;     // request sent → response headers in
  double kbps = 0;    // body throughput in KiB per second
  std::string err;
  int64_t at = 0;    // when it finished, seconds of the steady clock; 0 while testing
  int64_t size = 0;  // the package size the mirror's range answer declared; 0 when unknown
};

using ProbeTable = std::map<std::string, Probe, std::less<>>;

struct MirrorView {
  Mirror mirror;
  std::optional<Probe> probe;
};

// Every request of the installer introduces itself with this.
inline constexpr std::string_view kUserAgent = "Tavrin/0.6.1";

// The code host's release download and the public proxies in front of it.
[[nodiscard]] std::vector<Mirror> builtinMirrors();

// The built-in table followed by the custom mirrors of the settings (read under the
// configuration lock, which is released before returning).
[[nodiscard]] std::vector<Mirror> allMirrors(const std::vector<Mirror>& builtin,
                                             ConfigStore& config);

// The custom list as the settings store it, made into mirrors: blank entries skipped but counted
// in the ids ("custom-<position>"), a "/" appended, the name without scheme and trailing slash.
[[nodiscard]] std::vector<Mirror> customMirrors(const std::vector<std::string>& stored);

// "https://github.com/EasyTier/EasyTier/releases/download/<version>/<asset>"
[[nodiscard]] std::string assetURL(std::string_view version, std::string_view asset);

struct ProbeTimings {
  std::chrono::milliseconds deadline{7000};  // the whole exchange, body included
};

// One timed request for the first MiB of the URL. Never fails: every problem is a "fail" probe
// with a short text. `at` is left for the caller to stamp. A mirror that answers the range with
// 206 tells the package size on the way, which the parallel download then need not ask again.
[[nodiscard]] Probe probeOne(sys::HttpClient& http, std::stop_token stop, const std::string& url,
                             const ProbeTimings& timings = {});

// The total after the last "/" of a Content-Range value ("bytes 0-0/12345"). Errors:
// "拿不到文件大小" when there is none.
[[nodiscard]] Result<int64_t> rangeTotal(std::string_view contentRange);

// The mirror list for the page: id, name, prefix, custom (only when true), probe (when any).
[[nodiscard]] nlohmann::ordered_json mirrorsJson(const std::vector<MirrorView>& views);

}  // namespace tavrin
