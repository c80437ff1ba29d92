// make bench: downloads a 24 MiB package from three local mirrors, each limited per connection,
// with the installer's parallel download and with aria2c (same mirrors, same number of
// connections), all in the same run, in two settings:
//
// Loopback mirrors that answer at once, against aria2c and curl (one mirror, one connection):
//   - our time ÷ aria2c's time (goal: at most 1.0),
//   - the share of the mirrors' total rate we reach (goal: at least 0.9),
//   - our peak resident memory (goal: package size + 16 MiB at most).
// Distant mirrors: every reply comes 150 ms after its request (the round trip), and a new
// connection's first reply no sooner than 450 ms after the connection was made (TCP and TLS
// handshakes and the request: three round trips):
//   - our time ÷ the mirrors' physical limit, the package size ÷ the total rate of the six
//     connections (goal: at most 1.3), and ÷ aria2c's time (goal: below 1.0).
//   The installer measures the mirrors before its first download and passes on what it learnt (the
//   package size, the connections left open), so our download is timed after the speed probes,
//   whose own time is shown beside it; a download that has to ask the mirrors for the size first
//   (no probe results to go by) is shown as well.
// Uneven loopback mirrors, 2 MiB/s, 512 KiB/s and 128 KiB/s per connection, in the installer's
// order (fastest first, so 3, 2 and 1 connections on them):
//   - our time ÷ the best those connections could do, the package size ÷ their total rate
//     (goal: at most 1.15), and ÷ aria2c's time (goal: below 1.0).
// Times are medians of a few alternating runs; the connections each download opened are counted
// by the mirrors. Every download is checked against the served file.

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

struct Distance {
  int latencyMs = 0;
  int handshakeMs = 0;
};

struct Mirror {
  sys::Process process;
  std::string url;
  fs::path countFile;
};

std::optional<Mirror> startMirror(const fs::path& file, const fs::path& countFile,
                                  Distance distance, int64_t rate) {
  auto process = sys::Process::spawn(
      {.program = TAVRIN_MIRROR_SERVER,
       .args = {"--port", "0", "--file", file.string(), "--rate", std::to_string(rate),
                "--count-file", countFile.string(), "--latency", std::to_string(distance.latencyMs),
                "--handshake", std::to_string(distance.handshakeMs), "--ignore-stdin"}});
  if (!process) return std::nullopt;
  auto line = process->readLine();
  int port = 0;
  if (!line || !line->starts_with("PORT ") ||
      std::from_chars(line->data() + 5, line->data() + line->size(), port).ec != std::errc()) {
    return std::nullopt;
  }
  return Mirror{std::move(*process), "http://127.0.0.1:" + std::to_string(port) + "/package.zip",
                countFile};
}

// Connections the mirrors have accepted so far (the second number of each count file).
int connections(const std::vector<Mirror>& mirrors) {
  int total = 0;
  for (const auto& mirror : mirrors) {
    std::ifstream in(mirror.countFile);
    int requests = 0, accepted = 0;
    if (in >> requests >> accepted) total += accepted;
  }
  return total;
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

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::optional<fs::path> tool(const std::string& name) {
  auto found = sys::findInPath(name);
  if (!found) std::cerr << name << " is missing: run scripts/deps.sh\n";
  return found;
}

struct Setup {
  fs::path dir;
  fs::path served;
  std::string digest;
  fs::path aria2c;
  fs::path curl;
};

// The timings of one way of downloading over the runs.
struct Series {
  std::vector<double> seconds;
  std::vector<double> insideSeconds;  // the download alone, as the process measured it
  std::vector<double> probeSeconds;
  std::vector<double> rssMiB;
  std::vector<int> opened;

  [[nodiscard]] double time() const { return median(seconds); }
  [[nodiscard]] int connections() const { return *std::ranges::max_element(opened); }
};

// One run of the installer's download in its own process. Its time is the process's wall time,
// like aria2c's, less the speed probes when they ran first.
bool runOurs(const Setup& setup, const std::vector<Mirror>& mirrors, bool probe, Series& series) {
  const fs::path rssFile = setup.dir / "rss.txt";
  std::vector<std::string> args = {"-f", "%M", "-o", rssFile.string(), TAVRIN_FETCH_ONCE};
  if (probe) args.push_back("--probe");
  args.push_back(setup.digest);
  for (const auto& mirror : mirrors) args.push_back(mirror.url);
  const int before = connections(mirrors);
  std::string output;
  // GNU time, not the shell's keyword: it reports the child's peak resident memory.
  auto seconds = timed("tavrin", "/usr/bin/time", args, &output);
  std::istringstream fields(output);
  std::string ok;
  int64_t downloadMs = 0, bytes = 0, probeMs = 0;
  if (!seconds || !(fields >> ok >> downloadMs >> bytes >> probeMs) || ok != "ok") {
    std::cerr << "tavrin: " << output << "\n";
    return false;
  }
  series.seconds.push_back(*seconds - static_cast<double>(probeMs) / 1000);
  series.insideSeconds.push_back(static_cast<double>(downloadMs) / 1000);
  series.probeSeconds.push_back(static_cast<double>(probeMs) / 1000);
  series.opened.push_back(connections(mirrors) - before);
  auto rss = sys::readWholeFile(rssFile);
  series.rssMiB.push_back(rss ? std::stod(*rss) / 1024 : 0);  // GNU time reports KiB
  return true;
}

bool runAria(const Setup& setup, const std::vector<Mirror>& mirrors, Series& series) {
  const fs::path ariaFile = setup.dir / "aria.bin";
  std::vector<std::string> args = {
      "--quiet=true", "--allow-overwrite=true", "--auto-file-renaming=false",
      "--file-allocation=none", "--check-integrity=false", "--dir", setup.dir.string(), "--out",
      "aria.bin", "--split=" + std::to_string(kConnections),
      // All three mirrors are one host (127.0.0.1), and aria2c counts connections per host.
      "--max-connection-per-server=" + std::to_string(kConnections), "--min-split-size=1M",
      "--piece-length=1M", "--uri-selector=inorder"};
  for (const auto& mirror : mirrors) args.push_back(mirror.url);
  const int before = connections(mirrors);
  auto seconds = timed("aria2c", setup.aria2c, args);
  if (!seconds || !sameAs(ariaFile, setup.digest)) {
    std::cerr << "aria2c did not fetch the file\n";
    return false;
  }
  series.seconds.push_back(*seconds);
  series.opened.push_back(connections(mirrors) - before);
  return true;
}

// Three mirrors, each at its own rate per connection.
std::optional<std::vector<Mirror>> startMirrors(const Setup& setup, const std::string& name,
                                                Distance distance,
                                                const std::vector<int64_t>& rates = {
                                                    kRatePerConnection, kRatePerConnection,
                                                    kRatePerConnection}) {
  std::vector<Mirror> mirrors;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    auto mirror = startMirror(setup.served, setup.dir / (name + std::to_string(i) + ".count"),
                              distance, rates[i]);
    if (!mirror) {
      std::cerr << "the mirror server did not start\n";
      return std::nullopt;
    }
    mirrors.push_back(std::move(*mirror));
  }
  return mirrors;
}

const double kPackageMiB = static_cast<double>(kPackageBytes) / MiB;
const double kMirrorsRate = static_cast<double>(kConnections * kRatePerConnection) / MiB;

bool loopback(const Setup& setup) {
  auto mirrors = startMirrors(setup, "loopback", {});
  if (!mirrors) return false;
  Series ours, aria;
  for (int run = 0; run < kRuns; ++run) {
    if (!runOurs(setup, *mirrors, false, ours) || !runAria(setup, *mirrors, aria)) return false;
  }
  const fs::path curlFile = setup.dir / "curl.bin";
  auto curlSeconds =
      timed("curl", setup.curl, {"-sS", "-o", curlFile.string(), mirrors->front().url});
  if (!curlSeconds || !sameAs(curlFile, setup.digest)) {
    std::cerr << "curl did not fetch the file\n";
    return false;
  }

  const double ourTime = ours.time();
  const double ariaTime = aria.time();
  const double ourRate = kPackageMiB / ourTime;
  const double peak = *std::ranges::max_element(ours.rssMiB);
  std::cout << "Download of a " << kPackageMiB << " MiB package from 3 local mirrors, "
            << kRatePerConnection / MiB << " MiB/s per connection, " << kConnections
            << " connections (median of " << kRuns << " runs)\n"
            << "  tavrin  " << fixed(ourTime) << " s  " << fixed(ourRate) << " MiB/s  "
            << ours.connections() << " connections\n"
            << "  aria2c  " << fixed(ariaTime) << " s  " << fixed(kPackageMiB / ariaTime)
            << " MiB/s  " << aria.connections() << " connections\n"
            << "  curl    " << fixed(*curlSeconds) << " s  " << fixed(kPackageMiB / *curlSeconds)
            << " MiB/s (one mirror, one connection)\n"
            << "time ratio tavrin / aria2c: " << fixed(ourTime / ariaTime) << " (goal <= 1.0, "
            << verdict(ourTime <= ariaTime) << ")\n"
            << "share of the mirrors' total rate (" << fixed(kMirrorsRate, 0)
            << " MiB/s): " << fixed(ourRate / kMirrorsRate) << " (goal >= 0.9, "
            << verdict(ourRate >= 0.9 * kMirrorsRate) << ")\n"
            << "peak resident memory: " << fixed(peak, 1) << " MiB = package + "
            << fixed(peak - kPackageMiB, 1) << " MiB (goal <= package + 16 MiB, "
            << verdict(peak <= kPackageMiB + 16) << ")\n";
  return true;
}

bool distant(const Setup& setup) {
  const Distance distance{.latencyMs = 150, .handshakeMs = 450};
  auto mirrors = startMirrors(setup, "distant", distance);
  if (!mirrors) return false;
  Series probed, cold, aria;
  for (int run = 0; run < kRuns; ++run) {
    if (!runOurs(setup, *mirrors, true, probed) || !runOurs(setup, *mirrors, false, cold) ||
        !runAria(setup, *mirrors, aria)) {
      return false;
    }
  }
  const double limit = kPackageMiB / kMirrorsRate;
  const double ourTime = probed.time();
  const double ariaTime = aria.time();
  auto row = [&](const char* name, const Series& series) {
    std::cout << "  " << name << fixed(series.time()) << " s = " << fixed(series.time() / limit)
              << " x the limit, " << series.connections() << " connections";
    if (!series.insideSeconds.empty()) {
      std::cout << " (inside the process, without its start and the digest check: "
                << fixed(median(series.insideSeconds)) << " s)";
    }
    std::cout << "\n";
  };
  std::cout << "\nDownload of a " << kPackageMiB << " MiB package from 3 distant mirrors (replies "
            << distance.latencyMs << " ms after the request, a new connection's first no sooner "
            << "than " << distance.handshakeMs << " ms), " << kRatePerConnection / MiB
            << " MiB/s per connection, " << kConnections << " connections (median of " << kRuns
            << " runs); the mirrors' limit is " << fixed(limit) << " s\n";
  row("tavrin after the speed probes  ", probed);
  std::cout << "    (the probes before it: " << fixed(median(probed.probeSeconds))
            << " s, their connections included above)\n";
  row("tavrin, sizes asked first       ", cold);
  row("aria2c                         ", aria);
  std::cout << "tavrin ÷ the mirrors' limit: " << fixed(ourTime / limit) << " (goal <= 1.3, "
            << verdict(ourTime <= 1.3 * limit) << ")\n"
            << "time ratio tavrin / aria2c: " << fixed(ourTime / ariaTime) << " (goal < 1.0, "
            << verdict(ourTime < ariaTime) << ")\n";
  return true;
}

bool uneven(const Setup& setup) {
  const std::vector<int64_t> rates = {2 * MiB, MiB / 2, MiB / 8};
  auto mirrors = startMirrors(setup, "uneven", {}, rates);
  if (!mirrors) return false;
  Series ours, aria;
  for (int run = 0; run < kRuns; ++run) {
    if (!runOurs(setup, *mirrors, false, ours) || !runAria(setup, *mirrors, aria)) return false;
  }
  // The installer's connections per mirror, in the mirrors' order.
  const int perMirror[] = {3, 2, 1};
  double totalRate = 0;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    totalRate += static_cast<double>(perMirror[i] * rates[i]) / MiB;
  }
  const double ideal = kPackageMiB / totalRate;
  const double ourTime = ours.time();
  const double ariaTime = aria.time();
  std::cout << "\nDownload of a " << kPackageMiB << " MiB package from 3 local mirrors of uneven "
            << "speed (2 MiB/s, 512 KiB/s and 128 KiB/s per connection, 3, 2 and 1 connections; "
            << "median of " << kRuns << " runs); the best those connections could do is "
            << fixed(ideal) << " s\n"
            << "  tavrin  " << fixed(ourTime) << " s = " << fixed(ourTime / ideal)
            << " x the best, " << ours.connections() << " connections\n"
            << "  aria2c  " << fixed(ariaTime) << " s = " << fixed(ariaTime / ideal)
            << " x the best, " << aria.connections() << " connections\n"
            << "tavrin ÷ the best: " << fixed(ourTime / ideal) << " (goal <= 1.15, "
            << verdict(ourTime <= 1.15 * ideal) << ")\n"
            << "time ratio tavrin / aria2c: " << fixed(ourTime / ariaTime) << " (goal < 1.0, "
            << verdict(ourTime < ariaTime) << ")\n";
  return true;
}

// With names (loopback, distant, uneven) only those cases run.
int run(const std::vector<std::string>& only) {
  auto wanted = [&](const std::string& name) {
    return only.empty() || std::ranges::find(only, name) != only.end();
  };
  auto aria2c = tool("aria2c");
  auto curl = tool("curl");
  if (!aria2c || !curl || !fs::exists("/usr/bin/time")) return 1;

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
  const Setup setup{.dir = dir,
                    .served = dir / "served.bin",
                    .digest = sys::toHex(sys::sha256(sys::bytesOf(package))),
                    .aria2c = *aria2c,
                    .curl = *curl};
  std::ofstream(setup.served, std::ios::binary) << package;

  if ((wanted("loopback") && !loopback(setup)) || (wanted("distant") && !distant(setup)) ||
      (wanted("uneven") && !uneven(setup))) {
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
