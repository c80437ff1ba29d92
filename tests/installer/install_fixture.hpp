#pragma once
// A Downloader over a temporary program folder whose mirrors are test mirror servers on loopback,
// serving a package built here with its digest in the table. Every wait is shortened.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "installer/downloader.hpp"
#include "installer/package.hpp"
#include "sys/crypto.hpp"
#include "tests/installer/zip_builder.hpp"
#include "tests/support/mirror_server_process.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

using namespace std::chrono_literals;

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

// A release-like package: one folder holding the two programs and a web console that must not be
// unpacked; stored entries of random bytes, so its size is what the test asks for.
inline std::string makePackage(std::size_t programBytes) {
  return buildZip({
      {.name = "easytier-linux-x86_64/" + coreProgramName(),
       .content = randomBytes(programBytes, 7),
       .deflate = false},
      {.name = "easytier-linux-x86_64/" + cliProgramName(),
       .content = randomBytes(200'000, 8),
       .deflate = false},
      {.name = "easytier-linux-x86_64/easytier-web", .content = "web", .deflate = false},
  });
}

inline FetchTimings shortFetchTimings() {
  return FetchTimings{
      .headersWatchdog = 3s,
      .readWatchdog = 3s,
      .sizeProbeDeadline = 3s,
      .chunkWatchdog = 3s,
      .duplicateAfter = 300ms,
      .idleWait = 30ms,
      .tick = 40ms,
      .speedWindow = 40ms,
      .slowPause = 40ms,
  };
}

// No chunk is fetched a second time, neither for a holder that keeps it long nor for one a faster
// worker could overtake: for tests that count the mirrors' connections, since a holder overtaken
// on its chunk's tail cuts its transfer short and opens a new connection for its next request.
inline void fetchEveryChunkOnce(FetchTimings& timings) {
  timings.duplicateAfter = std::chrono::seconds(60);
  timings.rateSettle = std::chrono::seconds(60);
}

struct MirrorSetup {
  int64_t rate = 0;
  std::string fault;
  std::optional<std::string> content;  // the fixture's package when absent
};

class InstallFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kAsset = "easytier-linux-x86_64-v2.6.4.zip";

  InstallFixture() {
    config.load(dir.path(), [] { return std::string("host-pc"); });
  }

  // ~6.5 MiB: seven chunks, so six workers all find work at the start.
  const std::string& package() {
    static const std::string built = makePackage(6'500'000);
    return built;
  }

  void startMirrors(const std::vector<MirrorSetup>& setups) {
    for (const auto& setup : setups) {
      auto started = MirrorServer::start(
          {.content = setup.content.value_or(package()), .rate = setup.rate, .fault = setup.fault});
      ASSERT_TRUE(started) << started.error().message;
      servers.push_back(std::make_unique<MirrorServer>(std::move(*started)));
    }
  }

  // Mirror i is called "镜像i" with id "m<i>".
  std::vector<Mirror> mirrorTable() const {
    std::vector<Mirror> table;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      table.push_back({.id = "m" + std::to_string(i),
                       .name = "镜像" + std::to_string(i),
                       .prefix = servers[i]->url("/")});
    }
    return table;
  }

  DownloaderOptions options() {
    return DownloaderOptions{
        .builtin = mirrorTable(),
        .digests = {{std::string(kAsset), sys::toHex(sys::sha256(sys::bytesOf(package())))}},
        .osWord = "linux",
        .timings = {.probe = {.deadline = 3s}, .fetch = shortFetchTimings()},
    };
  }

  Downloader& downloader() {
    if (!downloader_) downloader_ = std::make_unique<Downloader>(core, config, options());
    return *downloader_;
  }
  // For a test that changes the options; call before downloader().
  void makeDownloader(DownloaderOptions custom) {
    downloader_ = std::make_unique<Downloader>(core, config, std::move(custom));
  }

  // Polls the status until the run ends, keeping every snapshot seen on the way.
  DownloadStatus waitForEnd(std::chrono::milliseconds limit = 20s) {
    DownloadStatus status;
    waitFor(
        [&] {
          status = downloader().Snapshot();
          seen.push_back(status);
          return status.state == "done" || status.state == "failed";
        },
        limit);
    return status;
  }

  bool sawMessage(std::string_view msg) const {
    return std::ranges::any_of(seen, [&](const DownloadStatus& s) { return s.msg == msg; });
  }

  TempDir dir;
  std::filesystem::path core = dir / "core";
  ConfigStore config;
  std::vector<std::unique_ptr<MirrorServer>> servers;
  std::vector<DownloadStatus> seen;

 private:
  std::unique_ptr<Downloader> downloader_;  // destroyed before the servers go away
};

}  // namespace tavrin::test
