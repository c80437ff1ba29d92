// make bench: downloads a 24 MiB package from three local mirrors, each limited per connection,
// with the installer's parallel download, with aria2c (same mirrors, same number of connections)
// and with curl (one mirror, one connection), all in the same run, and reports:
//   - our time ÷ aria2c's time (goal: at most 1.0),
//   - the share of the mirrors' total rate we reach (goal: at least 0.9),
//   - our peak resident memory (goal: package size + 16 MiB at most).
// Times are medians of a few alternating runs. Every download is checked against the served file.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sys/crypto.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int64_t MiB = 1 << 20;
constexpr int64_t kPackageBytes = 24 * MiB;
constexpr int64_t kRatePerConnection = 2 * MiB;  // bytes per second
constexpr int kConnections = 6;                  // the installer's 3 + 2 + 1 over three mirrors
constexpr int kRuns = 3;
constexpr auto kDeadline = std::chrono::seconds(180);

struct Mirror {
  sys::Process process;
  std::string url;
};

std::optional<Mirror> startMirror(const fs::path& file) {
  auto process =
      sys::Process::spawn({.program = TAVRIN_MIRROR_SERVER,
                           .args = {"--port", "0", "--file", file.string(), "--rate",
                                    std::to_string(kRatePerConnection), "--ignore-stdin"}});
  if (!process) return std::nullopt;
  auto line = process->readLine();
  int port = 0;
  if (!line || !line->starts_with("PORT ") ||
      std::from_chars(line->data() + 5, line->data() + line->size(), port).ec != std::errc()) {
    return std::nullopt;
  }
  return Mirror{std::move(*process), "http://127.0.0.1:" + std::to_string(port) + "/package.zip"};
}

// Runs a command to its end; the wall time, or nullopt (with the reason on stderr) on failure.
std::optional<double> timed(const std::string& what, const fs::path& program,
                            std::vector<std::string> args, std::string* output = nullptr) {
  const auto started = Clock::now();
  auto result = sys::runCapture({.program = program, .args = std::move(args)}, kDeadline);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!result) {
    std::cerr << what << " failed: " << result.error().message << "\n";
    return std::nullopt;
  }
  if (output) *output = result->output;
  return seconds;
}

bool sameAs(const fs::path& file, const std::string& digest) {
  auto content = sys::readWholeFile(file);
  return content && sys::toHex(sys::sha256(sys::bytesOf(*content))) == digest;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::string fixed(double value, int digits = 2) {
  std::ostringstream text;
  text.precision(digits);
  text << std::fixed << value;
  return text.str();
}

std::optional<fs::path> tool(const std::string& name) {
  auto found = sys::findInPath(name);
  if (!found) std::cerr << name << " is missing: run scripts/deps.sh\n";
  return found;
}

int run() {
  auto aria2c = tool("aria2c");
  auto curl = tool("curl");
  // GNU time, not the shell's keyword: it reports the child's peak resident memory.
  const fs::path gnuTime = "/usr/bin/time";
  if (!aria2c || !curl || !fs::exists(gnuTime)) return 1;

  std::random_device seed;
  const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(seed()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  std::string package(kPackageBytes, '\0');
  std::mt19937_64 engine(42);
  for (auto& byte : package) byte = static_cast<char>(engine());
  const fs::path served = dir / "served.bin";
  std::ofstream(served, std::ios::binary) << package;
  const std::string digest = sys::toHex(sys::sha256(sys::bytesOf(package)));

  std::vector<Mirror> mirrors;
  for (int i = 0; i < 3; ++i) {
    auto mirror = startMirror(served);
    if (!mirror) {
      std::cerr << "the mirror server did not start\n";
      return 1;
    }
    mirrors.push_back(std::move(*mirror));
  }
  std::vector<std::string> urls;
  for (const auto& mirror : mirrors) urls.push_back(mirror.url);

  std::vector<double> ours, aria, rssMiB;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path rssFile = dir / "rss.txt";
    std::vector<std::string> args = {"-f", "%M", "-o", rssFile.string(), TAVRIN_FETCH_ONCE, digest};
    args.insert(args.end(), urls.begin(), urls.end());
    std::string output;
    auto seconds = timed("tavrin", gnuTime, args, &output);
    if (!seconds || !output.starts_with("ok ")) {
      std::cerr << "tavrin: " << output << "\n";
      return 1;
    }
    ours.push_back(*seconds);
    auto rss = sys::readWholeFile(rssFile);
    rssMiB.push_back(rss ? std::stod(*rss) / 1024 : 0);  // GNU time reports KiB

    const fs::path ariaFile = dir / "aria.bin";
    std::vector<std::string> ariaArgs = {
        "--quiet=true", "--allow-overwrite=true", "--auto-file-renaming=false",
        "--file-allocation=none", "--check-integrity=false", "--dir", dir.string(), "--out",
        "aria.bin", "--split=" + std::to_string(kConnections),
        // All three mirrors are one host (127.0.0.1), and aria2c counts connections per host.
        "--max-connection-per-server=" + std::to_string(kConnections), "--min-split-size=1M",
        "--piece-length=1M", "--uri-selector=inorder"};
    ariaArgs.insert(ariaArgs.end(), urls.begin(), urls.end());
    auto ariaSeconds = timed("aria2c", *aria2c, ariaArgs);
    if (!ariaSeconds || !sameAs(ariaFile, digest)) {
      std::cerr << "aria2c did not fetch the file\n";
      return 1;
    }
    aria.push_back(*ariaSeconds);
  }
  const fs::path curlFile = dir / "curl.bin";
  auto curlSeconds = timed("curl", *curl, {"-sS", "-o", curlFile.string(), urls.front()});
  if (!curlSeconds || !sameAs(curlFile, digest)) {
    std::cerr << "curl did not fetch the file\n";
    return 1;
  }

  const double ourTime = median(ours);
  const double ariaTime = median(aria);
  const double packageMiB = static_cast<double>(kPackageBytes) / MiB;
  const double ourRate = packageMiB / ourTime;
  const double mirrorsRate = static_cast<double>(kConnections * kRatePerConnection) / MiB;
  const double peak = *std::ranges::max_element(rssMiB);
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };

  std::cout << "Download of a " << packageMiB << " MiB package from 3 local mirrors, "
            << kRatePerConnection / MiB << " MiB/s per connection, " << kConnections
            << " connections (median of " << kRuns << " runs)\n"
            << "  tavrin  " << fixed(ourTime) << " s  " << fixed(ourRate) << " MiB/s\n"
            << "  aria2c  " << fixed(ariaTime) << " s  " << fixed(packageMiB / ariaTime)
            << " MiB/s\n"
            << "  curl    " << fixed(*curlSeconds) << " s  " << fixed(packageMiB / *curlSeconds)
            << " MiB/s (one mirror, one connection)\n"
            << "time ratio tavrin / aria2c: " << fixed(ourTime / ariaTime) << " (goal <= 1.0, "
            << verdict(ourTime <= ariaTime) << ")\n"
            << "share of the mirrors' total rate (" << fixed(mirrorsRate, 0)
            << " MiB/s): " << fixed(ourRate / mirrorsRate) << " (goal >= 0.9, "
            << verdict(ourRate >= 0.9 * mirrorsRate) << ")\n"
            << "peak resident memory: " << fixed(peak, 1) << " MiB = package + "
            << fixed(peak - packageMiB, 1) << " MiB (goal <= package + 16 MiB, "
            << verdict(peak <= packageMiB + 16) << ")\n";
  return 0;
}

}  // namespace

int main() { return run(); }
