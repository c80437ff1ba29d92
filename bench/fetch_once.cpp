// One parallel download of the package, as the installer does it, for the benchmark driver: the
// process does nothing else, so its peak memory is the download's.
//
//   fetch_once [--probe] SHA256 URL...
//
// With --probe the mirrors are first measured with the installer's speed probe, all at once, as
// the installer does before its first download; the download then uses what the probes learnt
// (the package size, and the connections they left open).
//
// Prints "ok <download milliseconds> <bytes> <probe milliseconds>" when the package arrived whole
// and matches the digest.

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "installer/fetch_parallel.hpp"
#include "sys/crypto.hpp"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The probe results' sizes, as the installer passes them on.
KnownSizes probeAll(sys::HttpClient& http, const std::vector<Mirror>& mirrors) {
  std::vector<Probe> probes(mirrors.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
      tasks.emplace_back([&, i] { probes[i] = probeOne(http, {}, mirrors[i].prefix); });
    }
  }
  KnownSizes sizes;
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    if (probes[i].state == "ok" && probes[i].size > 0) sizes.emplace(mirrors[i].id, probes[i].size);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool probe = argc > 1 && std::string_view(argv[1]) == "--probe";
  if (probe) ++first;
  if (argc < first + 2) {
    std::cerr << "usage: fetch_once [--probe] SHA256 URL...\n";
    return 2;
  }
  const std::string digest = argv[first];
  std::vector<Mirror> mirrors;
  for (int i = first + 1; i < argc; ++i) {
    mirrors.push_back({.id = std::to_string(i), .name = std::to_string(i), .prefix = argv[i]});
  }
  sys::HttpClient http;
  const auto probesStarted = Clock::now();
  const KnownSizes sizes = probe ? probeAll(http, mirrors) : KnownSizes{};
  const int64_t probeMs = probe ? millisecondsSince(probesStarted) : 0;

  const FetchContext context{.http = http, .set = [](const StatusChange&) {}};
  const auto started = Clock::now();
  auto package = fetchParallel(
      context, {}, mirrors, [](const Mirror& m) { return m.prefix; }, sizes);
  const int64_t downloadMs = millisecondsSince(started);
  if (!package) {
    std::cerr << "download failed: " << package.error().message << "\n";
    return 1;
  }
  if (sys::toHex(sys::sha256(*package)) != digest) {
    std::cerr << "download differs from the served file\n";
    return 1;
  }
  std::cout << "ok " << downloadMs << " " << package->size() << " " << probeMs << std::endl;
  return 0;
}
