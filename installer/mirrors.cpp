/*
 * Builds the list of download mirrors and measures one of them with a single ranged request. The
 * list is the built-in table followed by the settings' own entries, and a mirror's prefix goes in
 * front of the URL from assetURL. In probeOne the header and body callbacks fill local variables
 * by reference, and the result is worked out from those once send returns. mirrorsJson then turns
 * mirrors and their probes into rows for the page. Nothing is kept between calls.
 */
#include "installer/mirrors.hpp"

#include <algorithm>
#include <charconv>

#include "config/text.hpp"
#include "installer/short_error.hpp"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kProbeBytes = 1 << 20;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::vector<Mirror> builtinMirrors() {
  // Public GitHub download proxies: each takes the whole release URL after its own address. What
  // they send is checked against the package digest like anything else.
  return {
      {.id = "github", .name = "GitHub 直连", .prefix = ""},
      {.id = "ghfast", .name = "ghfast.top", .prefix = "https://ghfast.top/"},
      {.id = "gp-cdn", .name = "gh-proxy CDN", .prefix = "https://cdn.gh-proxy.com/"},
      {.id = "gp-eo", .name = "gh-proxy EdgeOne", .prefix = "https://edgeone.gh-proxy.com/"},
      {.id = "gp-hk", .name = "gh-proxy 香港", .prefix = "https://hk.gh-proxy.com/"},
      {.id = "gp-v6", .name = "gh-proxy IPv6", .prefix = "https://v6.gh-proxy.com/"},
  };
}

std::vector<Mirror> customMirrors(const std::vector<std::string>& stored) {
  std::vector<Mirror> mirrors;
  // The id takes the position in the stored list, not in the result, so with a blank first entry
  // the second one is still "custom-1".
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::string prefix(trimSpace(stored[i]));
    if (prefix.empty()) continue;
    if (!prefix.ends_with('/')) prefix += '/';
    // The view points into prefix, so it is taken only after the "/" has been appended; appending
    // later could move the text away from under it.
    std::string_view name = prefix;
    if (name.starts_with("https://")) name.remove_prefix(8);
    if (name.starts_with("http://")) name.remove_prefix(7);
    if (name.ends_with('/')) name.remove_suffix(1);
    mirrors.push_back({.id = "custom-" + std::to_string(i),
                       .name = std::string(name),
                       .prefix = prefix,
                       .custom = true});
  }
  return mirrors;
}

std::vector<Mirror> allMirrors(const std::vector<Mirror>& builtin, ConfigStore& config) {
  const std::vector<std::string> stored = config.copy().customMirrors;
  std::vector<Mirror> mirrors = builtin;
  // The custom list is a temporary, so its strings can be moved out instead of copied.
  std::ranges::move(customMirrors(stored), std::back_inserter(mirrors));
  return mirrors;
}

std::string assetURL(std::string_view version, std::string_view asset) {
  return "https://github.com/EasyTier/EasyTier/releases/download/" + std::string(version) + "/" +
         std::string(asset);
}

Result<int64_t> rangeTotal(std::string_view header) {
  auto slash = header.rfind('/');
  auto digits = slash == std::string_view::npos ? std::string_view() : header.substr(slash + 1);
  // all_of holds for an empty range, hence the separate empty test. The digit test also refuses
  // "*", which servers send for an unknown total, and a minus sign, which from_chars would accept.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(Error::user("拿不到文件大小"));
  }
  int64_t total = 0;
  // With digits only, what can still fail is a number too large for 64 bits.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), total).ec != std::errc()) {
    return std::unexpected(Error::user("文件大小读不懂：" + std::string(digits)));
  }
  return total;
}

Probe probeOne(sys::HttpClient& http, std::stop_token stop, const std::string& url,
               const ProbeTimings& timings) {
  // Both ends of a byte range are inclusive, so 1 MiB is asked for as 0-1048575.
  sys::HttpRequest request{
      .url = url,
      .headers = {{"Range", "bytes=0-" + std::to_string(kProbeBytes - 1)},
                  {"User-Agent", std::string(kUserAgent)}},
      .totalTimeout = timings.deadline,
  };
  const auto start = Clock::now();
  std::optional<Clock::time_point> headersAt;
  int status = 0;
  std::optional<int64_t> declared;
  std::string contentRange;
  // received is capped and feeds the speed; arrived counts whole pieces and is compared with the
  // declared length to see whether the body is complete.
  int64_t received = 0;  // counted towards the measurement, at most the first MiB
  int64_t arrived = 0;
  auto result = http.send(
      request, stop,
      [&](const sys::HttpResponse& response) {
        headersAt = Clock::now();
        status = response.status;
        declared = response.contentLength;
        contentRange = response.header("Content-Range").value_or("");
        // Other statuses are turned away here, so the body of an error page is not measured as
        // throughput.
        return status == 200 || status == 206;
      },
      [&](std::span<const std::byte> piece) {
        arrived += static_cast<int64_t>(piece.size());
        received += std::min<int64_t>(static_cast<int64_t>(piece.size()), kProbeBytes - received);
        // Stop after the first MiB, unless the body ends right there: a request read to its end
        // leaves its connection open for the download that follows.
        return received < kProbeBytes || declared == arrived;
      });
  const auto end = Clock::now();

  Probe probe;
  // An unset time means no response came at all, so the transport's error is reported rather than
  // a status.
  if (!headersAt) {
    probe.state = "fail";
    probe.err = shortErr(result ? std::nullopt : std::optional(result.error()));
    return probe;
  }
  if (status != 200 && status != 206) {
    probe.state = "fail";
    probe.err = "HTTP " + std::to_string(status);
    return probe;
  }
  // A read cut short by the deadline or a broken connection still measured something.
  if (received == 0) {
    probe.state = "fail";
    probe.ms = 0;
    probe.err = shortErr(result ? std::nullopt : std::optional(result.error()));
    return probe;
  }
  probe.state = "ok";
  probe.ms = std::chrono::duration_cast<std::chrono::milliseconds>(*headersAt - start).count();
  // Timed from the headers, so the wait for them does not lower the speed: 1 MiB in half a second
  // gives 1024 / 0.5 = 2048. The 0.05 s floor avoids dividing by almost nothing when the body
  // arrives at once, which caps a full probe at 20480.
  probe.kbps =
      (static_cast<double>(received) / 1024) / std::max(secondsBetween(*headersAt, end), 0.05);
  // The size counts only from a 206 whose range starts at byte 0; otherwise it stays 0, meaning
  // unknown.
  if (auto size = rangeTotal(contentRange);
      status == 206 && contentRange.starts_with("bytes 0-") && size && *size > 0) {
    probe.size = *size;
  }
  return probe;
}

nlohmann::ordered_json mirrorsJson(const std::vector<MirrorView>& views) {
  // Made an array explicitly, so that no mirrors gives [] rather than null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& view : views) {
    nlohmann::ordered_json row{
        {"id", view.mirror.id}, {"name", view.mirror.name}, {"prefix", view.mirror.prefix}};
    if (view.mirror.custom) row["custom"] = true;
    if (view.probe) {
      nlohmann::ordered_json probe{
          {"state", view.probe->state}, {"ms", view.probe->ms}, {"kbps", view.probe->kbps}};
      if (!view.probe->err.empty()) probe["err"] = view.probe->err;
      row["probe"] = std::move(probe);
    }
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace tavrin
