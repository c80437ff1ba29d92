// One parallel download of the package, as the installer does it, for the benchmark driver: the
// process does nothing else, so its peak memory is the download's.
//
//   fetch_once SHA256 URL...
//
// Prints "ok <milliseconds> <bytes>" when the package arrived whole and matches the digest.

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "installer/fetch_parallel.hpp"
#include "sys/crypto.hpp"

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc < 3) {
    std::cerr << "usage: fetch_once SHA256 URL...\n";
    return 2;
  }
  std::vector<Mirror> mirrors;
  for (int i = 2; i < argc; ++i) {
    mirrors.push_back({.id = std::to_string(i), .name = std::to_string(i), .prefix = argv[i]});
  }
  sys::HttpClient http;
  const FetchContext context{.http = http, .set = [](const StatusChange&) {}};
  const auto started = std::chrono::steady_clock::now();
  auto package = fetchParallel(context, {}, mirrors, [](const Mirror& m) { return m.prefix; });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!package) {
    std::cerr << "download failed: " << package.error().message << "\n";
    return 1;
  }
  if (sys::toHex(sys::sha256(*package)) != argv[1]) {
    std::cerr << "download differs from the served file\n";
    return 1;
  }
  std::cout << "ok " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
            << " " << package->size() << std::endl;
  return 0;
}
