#pragma once
// The installer: downloads the EasyTier release package and unpacks it into the core folder.
//
// One Downloader per program. Start() begins an installation run on a task of its own and
// cancels the run in progress, whose outcome is then never shown. A run measures the mirrors when
// their results are stale, tries the parallel chunked download, falls back to single-stream
// downloads mirror by mirror, and verifies and unpacks the package. A package without a digest
// is refused before anything is downloaded. Progress is published as a small status record that
// Snapshot() copies. The probes, size requests and chunk requests of a run pass their open
// connections on to each other; what is left open when the run ends is closed.
//
// Locks: the status lock guards the status record and the current run's cancel handle; the probe
// lock guards the probe table. Neither is held with the other, nor while the configuration lock
// is taken, nor during a request. Thread safety: every public member may be called from any
// thread. Destroying the Downloader cancels every run and probe task it owns and waits for them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "installer/download_status.hpp"
#include "installer/fetch_context.hpp"
#include "installer/mirrors.hpp"
#include "installer/package.hpp"
#include "sys/http_client.hpp"

namespace tavrin {

// The EasyTier release every run installs.
inline constexpr std::string_view kCoreVersion = "v2.6.4";

struct InstallerTimings {
  ProbeTimings probe;
  FetchTimings fetch;
  std::chrono::seconds staleAfter{600};  // probe results older than this are measured again
};

struct DownloaderOptions {
  std::vector<Mirror> builtin = builtinMirrors();
  DigestTable digests;  // which packages may be installed (the shipped table in the program)
  std::string osWord;   // of the asset name: "windows", "linux"
  sys::ProxyRule proxyRule;
  bool slow = false;  // TAVRIN_DL_SLOW
  int64_t maxPackageBytes = kMaxPackageBytes;
  InstallerTimings timings;
};

// True when the mirrors must be measured again: no results at all, or a finished one older than
// `staleAfter` at `nowSeconds` (seconds of the steady clock, as the probes are stamped).
[[nodiscard]] bool probesStale(const ProbeTable& probes, int64_t nowSeconds,
                               std::chrono::seconds staleAfter);

// Best first: by probe speed (no probe 0, failed -1, testing 0), stable; a mode naming a listed
// mirror puts that one in front.
[[nodiscard]] std::vector<Mirror> orderMirrors(std::vector<Mirror> list, const ProbeTable& probes,
                                               std::string_view mode);

// Mirrors for the parallel download: in auto mode every one whose probe did not fail, otherwise
// the first one alone.
[[nodiscard]] std::vector<Mirror> parallelCandidates(const std::vector<Mirror>& ordered,
                                                     const ProbeTable& probes, bool autoMode);

class Downloader {
 public:
  Downloader(std::filesystem::path coreDir, ConfigStore& config, DownloaderOptions options);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // Cancels the run in progress (without waiting for it), resets the progress and starts a run.
  void Start();

  [[nodiscard]] DownloadStatus Snapshot() const;
  // The version being installed, or the fixed one before the first run.
  [[nodiscard]] std::string knownVersion() const;

  // Measures every mirror at once and files the results; returns when all probes have ended.
  void ProbeAll(std::stop_token stop);
  // Every mirror with a copy of its latest probe, for the page.
  [[nodiscard]] std::vector<MirrorView> Mirrors();
  [[nodiscard]] std::vector<Mirror> allMirrors();
  // All mirrors in order of preference for the mode ("auto" or a mirror id).
  [[nodiscard]] std::vector<Mirror> order(std::string_view mode);

 private:
  struct RunTask;

  [[nodiscard]] Result<void> run(std::stop_token stop);
  [[nodiscard]] Result<void> extract(std::stop_token stop, std::span<const std::byte> package,
                                     std::string_view version);
  // Applies a change of the run with this token, unless a newer Start() has cancelled the run:
  // the status then belongs to the newer run.
  void set(std::stop_token run, const StatusChange& change);
  void finishRun(std::stop_token stop, const Result<void>& outcome);
  [[nodiscard]] FetchContext fetchContext(std::stop_token run);
  [[nodiscard]] ProbeTable probesCopy();

  const std::filesystem::path dir_;
  ConfigStore& config_;
  const DownloaderOptions options_;
  sys::HttpClient http_;

  mutable std::mutex mu_;  // status lock
  DownloadStatus status_;
  std::stop_source cancel_{std::nostopstate};

  std::mutex pmu_;  // probe lock
  ProbeTable probes_;

  std::mutex tasksMu_;  // the run tasks' list, never held with the others
  bool stopping_ = false;
  std::list<std::unique_ptr<RunTask>> runs_;
};

}  // namespace tavrin
