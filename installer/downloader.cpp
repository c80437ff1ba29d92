/*
 * Fetches the release package and installs it on a background thread. Start() cancels the previous
 * run, resets the status and launches run(), which measures the mirrors if needed, tries a
 * parallel download, then one mirror after the other, and hands the bytes to extract(). A run
 * reports through set(), which drops changes once its token is stopped, and finishRun() records
 * the outcome. Probe results sit in a table under a lock of their own and steer the mirror order.
 */
#include "installer/downloader.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "installer/fetch_parallel.hpp"
#include "installer/fetch_single.hpp"
#include "installer/short_error.hpp"

namespace tavrin {

namespace {

// Probe ages are elapsed time, so a clock jump must not make fresh results look stale.
int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Error canceled() { return Error::of(ErrorKind::canceled, "下载已取消"); }

// The package sizes the speed probes saw, so the parallel download need not ask again.
KnownSizes knownSizes(const ProbeTable& probes) {
  KnownSizes sizes;
  for (const auto& [id, probe] : probes) {
    if (probe.state == "ok" && probe.size > 0) sizes.emplace(id, probe.size);
  }
  return sizes;
}

// A failed probe ranks below a mirror that was never measured, which may still work: -1 against 0.
double score(const ProbeTable& probes, const Mirror& mirror) {
  auto probe = probes.find(mirror.id);
  if (probe == probes.end()) return 0;
  if (probe->second.state == "fail") return -1;
  return probe->second.kbps;
}

}  // namespace

bool probesStale(const ProbeTable& probes, int64_t nowSeconds, std::chrono::seconds staleAfter) {
  if (probes.empty()) return true;
  return std::ranges::any_of(probes, [&](const auto& entry) {
    const Probe& probe = entry.second;
    // With 600 seconds allowed, a probe stamped 1000 is still fresh at 1600 and stale at 1601.
    // Entries in testing have no finish time yet and are passed over; one stale entry is enough
    // for a new round.
    return probe.state != "testing" && nowSeconds - probe.at > staleAfter.count();
  });
}

std::vector<Mirror> orderMirrors(std::vector<Mirror> list, const ProbeTable& probes,
                                 std::string_view mode) {
  std::ranges::stable_sort(
      list, [&](const Mirror& a, const Mirror& b) { return score(probes, a) > score(probes, b); });
  if (!mode.empty() && mode != "auto") {
    auto chosen = std::ranges::find(list, mode, &Mirror::id);
    // A mode naming C turns [A, B, C] into [C, A, B]: one element moves and the others keep their
    // speed order. An id that is not listed changes nothing.
    if (chosen != list.end()) std::rotate(list.begin(), chosen, chosen + 1);
  }
  return list;
}

std::vector<Mirror> parallelCandidates(const std::vector<Mirror>& ordered, const ProbeTable& probes,
                                       bool autoMode) {
  if (ordered.empty()) return {};
  // The front mirror is taken even if its probe failed; run() still has the pass over the whole
  // list behind it.
  if (!autoMode) return {ordered.front()};
  std::vector<Mirror> candidates;
  for (const Mirror& mirror : ordered) {
    auto probe = probes.find(mirror.id);
    if (probe == probes.end() || probe->second.state != "fail") candidates.push_back(mirror);
  }
  return candidates;
}

// One run's task. The run watches its own stop source, which Start() also keeps as the cancel
// handle of the current run.
struct Downloader::RunTask {
  ~RunTask() { stop.request_stop(); }  // before the thread member joins

  std::stop_source stop;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
};

// http_ is built from the member options_, not from the moved-from parameter, so options_ must
// stay declared before http_.
Downloader::Downloader(std::filesystem::path coreDir, ConfigStore& config,
                       DownloaderOptions options)
    : dir_(std::move(coreDir)),
      config_(config),
      options_(std::move(options)),
      http_(options_.proxyRule) {}

Downloader::~Downloader() {
  std::list<std::unique_ptr<RunTask>> runs;
  {
    // The list is swapped out under the lock and emptied outside it, so the joins hold up nobody
    // who needs the lock. stopping_ keeps a late Start() from adding a run that nobody would wait
    // for.
    std::lock_guard tasks(tasksMu_);
    stopping_ = true;
    runs.swap(runs_);
  }
  runs.clear();
}

void Downloader::set(std::stop_token run, const StatusChange& change) {
  std::lock_guard lock(mu_);
  // Start() requests the stop under this same lock, so no newer run can reset the status between
  // the check and the change.
  if (run.stop_requested()) return;
  change(status_);
}

DownloadStatus Downloader::Snapshot() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string Downloader::knownVersion() const {
  std::lock_guard lock(mu_);
  return status_.version.empty() ? std::string(kCoreVersion) : status_.version;
}

void Downloader::Start() {
  // The task list lock is taken first and the status lock inside it, never the other way round.
  std::lock_guard tasks(tasksMu_);
  if (stopping_) return;
  // The flag is the last thing a run's thread sets, so destroying such a task joins almost at
  // once; live runs stay in the list.
  runs_.remove_if([](const auto& task) { return task->finished->load(); });

  auto task = std::make_unique<RunTask>();
  {
    std::lock_guard lock(mu_);
    if (cancel_.stop_possible()) cancel_.request_stop();
    // The copy shares its stop state with the task, so the next Start() can stop this run through
    // cancel_.
    cancel_ = task->stop;
    const std::string version = status_.version;
    status_ = DownloadStatus{.state = "downloading", .msg = "正在准备…", .version = version};
  }
  try {
    // The lambda holds its own token and flag and never touches the task object, which enters the
    // list only after the thread has started.
    task->thread = std::jthread([this, stop = task->stop.get_token(), finished = task->finished] {
      Result<void> outcome;
      try {
        outcome = run(stop);
      } catch (...) {
        // An exception leaving a thread function would end the whole program, so it becomes a
        // failed outcome.
        outcome = std::unexpected(
            Error::user("下载时出了意外（" + currentExceptionText() + "），重新下载试试"));
      }
      finishRun(stop, outcome);
      // Nothing more to fetch for a while: the connections the run left open are closed (unless a
      // newer run may be using them).
      if (!stop.stop_requested()) http_.closeIdle();
      finished->store(true);
    });
  } catch (const std::system_error&) {
    // No thread exists to report anything, so the failure is filed here; otherwise the status
    // would stay at downloading.
    finishRun(task->stop.get_token(), std::unexpected(Error::user("开不了下载任务，重启程序试试")));
    return;
  }
  runs_.push_back(std::move(task));
}

void Downloader::finishRun(std::stop_token stop, const Result<void>& outcome) {
  std::lock_guard lock(mu_);
  // A newer Start() owns the status now.
  if (stop.stop_requested()) return;
  cancel_ = std::stop_source(std::nostopstate);
  if (outcome) {
    status_.state = "done";
    status_.msg = "内核装好了";
    status_.pct = 100;
  } else {
    status_.state = "failed";
    status_.msg = outcome.error().message;
  }
}

FetchContext Downloader::fetchContext(std::stop_token run) {
  return FetchContext{
      .http = http_,
      .set = [this, run](const StatusChange& change) { set(run, change); },
      .timings = options_.timings.fetch,
      .slow = options_.slow,
      .maxBytes = options_.maxPackageBytes,
  };
}

ProbeTable Downloader::probesCopy() {
  std::lock_guard lock(pmu_);
  return probes_;
}

std::vector<Mirror> Downloader::allMirrors() {
  return tavrin::allMirrors(options_.builtin, config_);
}

std::vector<MirrorView> Downloader::Mirrors() {
  // The list is built before the probe lock is taken, so that lock never encloses the
  // configuration lock.
  const auto list = allMirrors();
  std::vector<MirrorView> views;
  std::lock_guard lock(pmu_);
  for (const Mirror& mirror : list) {
    auto probe = probes_.find(mirror.id);
    views.push_back(
        {mirror, probe == probes_.end() ? std::nullopt : std::optional<Probe>(probe->second)});
  }
  return views;
}

std::vector<Mirror> Downloader::order(std::string_view mode) {
  auto list = allMirrors();
  return orderMirrors(std::move(list), probesCopy(), mode);
}

void Downloader::ProbeAll(std::stop_token stop) {
  const auto list = allMirrors();
  {
    std::lock_guard lock(pmu_);
    // A run that starts meanwhile does not count these entries as stale, so they do not make it
    // measure a second time.
    for (const Mirror& mirror : list) probes_[mirror.id] = Probe{.state = "testing"};
  }
  const std::string version = knownVersion();
  const std::string url = assetURL(version, assetName(options_.osWord, version));
  auto probeMirror = [this, &stop, &url](const Mirror& mirror) {
    Probe probe;
    try {
      probe = probeOne(http_, stop, mirror.prefix + url, options_.timings.probe);
    } catch (...) {
      probe = Probe{.state = "fail", .err = "测速出错"};
    }
    // Stamped after the measurement, failed ones included, so probesStale() counts the age from
    // its end.
    probe.at = steadySeconds();
    std::lock_guard lock(pmu_);
    probes_[mirror.id] = std::move(probe);
  };
  // Leaving the function joins these threads before probeMirror and url, which they use by
  // reference, are destroyed.
  std::vector<std::jthread> tasks;
  for (const Mirror& mirror : list) {
    try {
      tasks.emplace_back([&probeMirror, mirror] { probeMirror(mirror); });
    } catch (const std::system_error&) {
      probeMirror(mirror);  // no thread to be had: measure this one here, one after the other
    }
  }
}

Result<void> Downloader::extract(std::stop_token stop, std::span<const std::byte> package,
                                 std::string_view version) {
  set(stop, [](DownloadStatus& s) {
    s.state = "extracting";
    s.msg = "正在核对文件…";
    s.pct = 98;
    s.speed = 0;
  });
  // Verification comes before unpacking, so a package that fails it never reaches the core folder.
  auto verified = verifyAsset(options_.digests, assetName(options_.osWord, version), package);
  if (!verified) return verified;
  set(stop, [](DownloadStatus& s) { s.msg = "正在解压…"; });
  return unpackPackage(package, dir_, version);
}

Result<void> Downloader::run(std::stop_token stop) {
  const std::string mode = config_.copy().mirrorMode;
  const bool autoMode = mode.empty() || mode == "auto";
  const std::string version(kCoreVersion);
  set(stop, [&version](DownloadStatus& s) { s.version = version; });
  // A package without a digest would be refused after the download: refuse it before.
  const std::string asset = assetName(options_.osWord, version);
  if (auto known = knownAsset(options_.digests, asset); !known) return known;

  bool stale = false;
  {
    std::lock_guard lock(pmu_);
    stale = probesStale(probes_, steadySeconds(), options_.timings.staleAfter);
  }
  if (autoMode && stale) {
    set(stop, [](DownloadStatus& s) { s.msg = "正在给各个镜像测速…"; });
    ProbeAll(stop);
  }
  // ProbeAll() returns nothing, so a cancel during it shows only in the token.
  if (stop.stop_requested()) return std::unexpected(canceled());

  const auto list = order(mode);
  const std::string url = assetURL(version, asset);
  const FetchContext context = fetchContext(stop);

  const ProbeTable probes = probesCopy();
  const auto candidates = parallelCandidates(list, probes, autoMode);
  if (!candidates.empty()) {
    set(stop, [](DownloadStatus& s) { s.msg = "正在分配下载连接…"; });
    auto package = fetchParallel(
        context, stop, candidates, [&url](const Mirror& mirror) { return mirror.prefix + url; },
        knownSizes(probes));
    // Once a package has arrived, extract() decides the run: if the check or the unpacking fails,
    // no other mirror is tried.
    if (package) return extract(stop, *package, version);
    if (stop.stop_requested()) return std::unexpected(canceled());
    set(stop, [](DownloadStatus& s) { s.msg = "分块下载不行，换成逐个镜像试…"; });
  }

  std::string lastError;
  // This pass covers the whole list, even with a fixed mirror chosen, and includes mirrors whose
  // probe failed.
  for (const Mirror& mirror : list) {
    if (stop.stop_requested()) return std::unexpected(canceled());
    set(stop, [&mirror](DownloadStatus& s) {
      s.mirror = mirror.name;
      s.activeMirrors = {mirror.name};
      s.msg = "正在从 " + mirror.name + " 下载";
      s.pct = 0;
      s.got = 0;
      s.total = 0;
      s.speed = 0;
      s.tried.push_back(mirror.name);
    });
    auto package = fetchSingle(context, stop, mirror.prefix + url);
    if (package) return extract(stop, *package, version);
    lastError = mirror.name + "：" + shortErr(package.error());
  }
  // A cancel during the last mirror also ends the loop with an error, and must not be reported as
  // that mirror's failure.
  if (stop.stop_requested()) return std::unexpected(canceled());
  return std::unexpected(Error::user("所有镜像都没下下来，最后一个错误是 " + lastError));
}

}  // namespace tavrin
