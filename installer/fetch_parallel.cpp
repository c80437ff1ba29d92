#include "installer/fetch_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "installer/chunk_table.hpp"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMirrors = 3;
constexpr int kFailuresToQuit = 4;
constexpr int64_t kSizeProbeDrain = 1024;

Error canceled() { return Error::of(ErrorKind::canceled, "下载已取消"); }

// One parallel download: the chunk table, the buffer, and the workers' bookkeeping.
struct Job {
  Job(const FetchContext& fetchContext, std::vector<std::string> mirrorNames,
      std::vector<std::string> mirrorUrls, int64_t packageSize)
      : context(fetchContext),
        names(std::move(mirrorNames)),
        urls(std::move(mirrorUrls)),
        size(packageSize),
        buf(static_cast<std::size_t>(packageSize)),
        chunks(cutChunks(packageSize)),
        left(static_cast<int>(chunks.size())),
        active(names.size(), 0) {}

  const FetchContext& context;
  const std::vector<std::string> names;
  const std::vector<std::string> urls;
  const int64_t size;
  Package buf;

  std::mutex mu;  // guards everything below except raw
  std::condition_variable_any changed;
  // Raised with every notification of `changed`, so that an idle worker's wait can tell that
  // something happened (a wait on the stop token goes on until its condition holds).
  uint64_t changes = 0;
  std::vector<ChunkState> chunks;
  int left;
  std::vector<int> active;  // open chunk requests per accepted mirror
  bool complete = false;
  int workersRunning = 0;
  int workersBusy = 0;  // of those, the ones with a request open

  std::atomic<int64_t> raw{0};  // every body byte of every attempt, duplicates included

  // Under `mu`: wakes the main thread and the idle workers.
  void announce() {
    ++changes;
    changed.notify_all();
  }
};

// One request for a run of chunks, and how far it got.
class Attempt {
 public:
  Attempt(Job& job, const Take& take)
      : job_(job),
        first_(take.index),
        end_(take.index + take.count),
        current_(take.index),
        from_(take.from),
        start_(job.chunks[first_].start + take.from),
        last_(job.chunks[end_ - 1].end - 1) {
    // The attempt that took its chunks while nobody held them writes straight into the package
    // buffer; only a duplicate needs a chunk-sized buffer of its own. That keeps the memory of a
    // download near the package size. Every write into the package buffer happens under the job
    // lock and only while the chunk is not done, so two attempts never write there at once, and
    // a chunk that is done is never touched again. A tail, once in, goes to the package buffer
    // too, where the holder's bytes of it are the same.
    if (take.duplicate) {
      own_ =
          std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(last_ + 1 - start_));
    }
  }

  [[nodiscard]] std::string range() const {
    return "bytes=" + std::to_string(start_) + "-" + std::to_string(last_);
  }

  // A mirror that answers with another range, or another size, would put bytes at the wrong place.
  bool headers(const sys::HttpResponse& response) {
    status_ = response.status;
    const std::string expected = "bytes " + std::to_string(start_) + "-" + std::to_string(last_) +
                                 "/" + std::to_string(job_.size);
    rangeMatches_ = response.header("Content-Range") == expected;
    return status_ == 206 && rangeMatches_;
  }

  // Files the bytes chunk by chunk; false ends the request: a chunk reached that another worker
  // has finished meanwhile, a chunk whose tail came by another request, or bytes beyond the range.
  bool body(std::span<const std::byte> bytes) {
    job_.raw += static_cast<int64_t>(bytes.size());
    received_ += static_cast<int64_t>(bytes.size());
    if (job_.context.slow) std::this_thread::sleep_for(job_.context.timings.slowPause);
    std::lock_guard lock(job_.mu);
    while (!bytes.empty()) {
      if (current_ == end_) return false;
      ChunkState& chunk = job_.chunks[current_];
      if (chunk.done) {
        doneElsewhere_ = true;
        return false;
      }
      if (headDone(chunk)) return endWithHead(chunk);
      // The bytes of the chunk this request brings: a tail fetch's begin `from_` into it.
      const int64_t length = chunk.end - chunk.start - from_;
      const auto take =
          static_cast<std::size_t>(std::min<int64_t>(length - got_, std::ssize(bytes)));
      std::byte* target =
          own_ ? own_.get() + (chunk.start + from_ - start_) : job_.buf.data() + chunk.start;
      std::memcpy(target + got_, bytes.data(), take);
      bytes = bytes.subspan(take);
      got_ += static_cast<int64_t>(take);
      if (from_ > 0) {
        if (got_ == length) fileTail(chunk);
        continue;
      }
      chunk.progress = got_;
      if (chunk.partial < got_) chunk.partial = got_;
      if (!own_ && chunk.inBuffer < got_) chunk.inBuffer = got_;
      if (got_ == length) {
        finishChunk(chunk);
      } else if (headDone(chunk)) {
        return endWithHead(chunk);
      }
    }
    return true;
  }

  // Body bytes of this request, whoever finished their chunks.
  [[nodiscard]] int64_t received() const { return received_; }

  // The outcome once the request has ended.
  [[nodiscard]] Result<void> outcome(const Result<sys::HttpResponse>& response) const {
    // Another worker was faster: this one stopped as it should.
    if (doneElsewhere_) return {};
    if (!response && current_ < end_) return std::unexpected(response.error());
    if (status_ != 206) {
      return std::unexpected(Error::of(ErrorKind::http, "HTTP " + std::to_string(status_)));
    }
    if (!rangeMatches_) return std::unexpected(Error::user("这块的范围不对"));
    if (current_ < end_) return std::unexpected(Error::user("这块不完整"));
    return {};
  }

 private:
  // The methods below run under the job lock.

  // The chunk's tail came by a second request and this one has every byte before it.
  [[nodiscard]] bool headDone(const ChunkState& chunk) const {
    return from_ == 0 && chunk.tailIn && got_ >= chunk.tailFrom;
  }

  // The rest of this chunk's bytes on the stream are no use, and they stand before the next
  // chunk's: the request ends here.
  bool endWithHead(ChunkState& chunk) {
    finishChunk(chunk);
    doneElsewhere_ = true;
    return false;
  }

  // A tail fetch's bytes are in: the holder finishes the chunk once it has the head.
  void fileTail(ChunkState& chunk) {
    std::memcpy(job_.buf.data() + chunk.start + from_, own_.get(),
                static_cast<std::size_t>(chunk.end - chunk.start - from_));
    chunk.tailFrom = from_;
    chunk.tailIn = true;
    // The holder may be past the tail's start already: its bytes before it are in the package
    // buffer, so the chunk is whole now, whenever (or whether) the holder delivers again.
    if (!chunk.done && chunk.inBuffer >= from_) markDone(chunk);
    ++current_;
    got_ = 0;
  }

  void markDone(ChunkState& chunk) {
    chunk.done = true;
    if (--job_.left == 0) job_.complete = true;
    // Idle workers look again: a chunk in may end a run that another one was waiting to overtake.
    job_.announce();
  }

  void finishChunk(ChunkState& chunk) {
    // Only what this request brought: a tail may be in the buffer already.
    if (own_) {
      std::memcpy(job_.buf.data() + chunk.start, own_.get() + (chunk.start - start_),
                  static_cast<std::size_t>(got_));
    }
    markDone(chunk);
    ++current_;
    got_ = 0;
    if (current_ < end_ && !job_.chunks[current_].done) {
      reachChunk(job_.chunks[current_], Clock::now());
    }
  }

  Job& job_;
  const int first_;
  const int end_;
  int current_;         // the chunk the next bytes belong to
  int64_t got_ = 0;     // bytes of the current chunk
  const int64_t from_;  // a tail fetch: where in its chunk it begins; else 0
  const int64_t start_;
  const int64_t last_;
  std::unique_ptr<std::byte[]> own_;
  int64_t received_ = 0;
  int status_ = 0;
  bool rangeMatches_ = false;
  bool doneElsewhere_ = false;
};

Result<void> getChunks(Job& job, sys::HttpSession& session, std::stop_token stop, const Take& take,
                       std::size_t mirror, int64_t& received) {
  const FetchTimings& timings = job.context.timings;
  Attempt attempt(job, take);
  sys::HttpRequest request{
      .url = job.urls[mirror],
      .headers = {{"Range", attempt.range()}, {"User-Agent", std::string(kUserAgent)}},
      .headersTimeout = timings.chunkWatchdog,
      .readTimeout = timings.chunkWatchdog,
  };
  auto response = session.send(
      request, stop, [&](const sys::HttpResponse& reply) { return attempt.headers(reply); },
      [&](std::span<const std::byte> bytes) { return attempt.body(bytes); });
  received = attempt.received();
  return attempt.outcome(response);
}

// Nothing a request meets may end the program (a chunk buffer that cannot be had, say): it is
// that request's failure, and the download goes on with the other connections.
Result<void> getChunksGuarded(Job& job, sys::HttpSession& session, std::stop_token stop,
                              const Take& take, std::size_t mirror, int64_t& received) {
  try {
    return getChunks(job, session, stop, take, mirror, received);
  } catch (...) {
    return std::unexpected(Error::user("下载连接出了意外（" + currentExceptionText() + "）"));
  }
}

// What one worker has fetched, for judging whether it would overtake another's chunk.
struct WorkerPace {
  int64_t bytes = 0;
  Clock::duration busy{};

  [[nodiscard]] double rate() const {
    const double seconds = std::chrono::duration<double>(busy).count();
    return bytes > 0 && seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  }
};

// A worker's hold on the chunks it took and its place among the busy workers, given back however
// its request ends (a chunk given up on waits again; the idle ones are told).
class Claim {
 public:
  // Under the job lock.
  Claim(Job& job, const Take& take, std::size_t mirror) : job_(job), take_(take), mirror_(mirror) {
    ++job_.active[mirror_];
    ++job_.workersBusy;
  }
  ~Claim() {
    std::lock_guard lock(job_.mu);
    --job_.active[mirror_];
    --job_.workersBusy;
    for (int i = take_.index; i < take_.index + take_.count; ++i) --job_.chunks[i].inflight;
    job_.announce();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  Job& job_;
  const Take take_;
  const std::size_t mirror_;
};

void workLoop(Job& job, std::stop_token stop, std::size_t mirror) {
  const FetchTimings& timings = job.context.timings;
  // One session for every request of this worker: its connection stays open from one to the next.
  sys::HttpSession session(job.context.http);
  int failures = 0;
  WorkerPace pace;
  while (!stop.stop_requested()) {
    Take take;
    std::optional<Claim> claim;
    {
      std::unique_lock lock(job.mu);
      take = takeChunks(job.chunks, job.left, job.workersRunning - job.workersBusy, Clock::now(),
                        timings.duplicateAfter, pace.rate(), timings.rateSettle);
      if (take.index < 0) {
        if (!take.more) break;
        const uint64_t seen = job.changes;
        job.changed.wait_for(lock, stop, timings.idleWait, [&] { return job.changes != seen; });
        continue;
      }
      claim.emplace(job, take, mirror);
    }
    const auto started = Clock::now();
    int64_t received = 0;
    auto result = getChunksGuarded(job, session, stop, take, mirror, received);
    pace.bytes += received;
    pace.busy += Clock::now() - started;
    claim.reset();
    if (result) {
      failures = 0;
    } else if (++failures >= kFailuresToQuit) {
      break;
    }
  }
}

void worker(Job& job, std::stop_token stop, std::size_t mirror) {
  try {
    workLoop(job, stop, mirror);
  } catch (...) {
    // Only the bookkeeping around the requests is left to throw here (memory to be had for
    // the table's work): this worker drops out, the others go on, and the last one out ends the
    // download cleanly.
  }
  std::lock_guard lock(job.mu);
  --job.workersRunning;
  job.changed.notify_all();
}

// The worker threads of one job: stopped and joined on every way out of fetchParallel, before
// the job they work on goes away.
class Crew {
 public:
  ~Crew() { stopAndJoin(); }
  [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }
  void requestStop() { stop_.request_stop(); }
  [[nodiscard]] bool spawn(std::function<void()> body) {
    try {
      threads_.emplace_back(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void stopAndJoin() {
    stop_.request_stop();
    threads_.clear();
  }

 private:
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

struct Selection {
  int64_t size = 0;
  std::vector<std::string> names;
  std::vector<std::string> urls;
};

// The sizes the mirrors report, asked of all of them at once (a distant mirror takes a while to
// answer); those whose size is known already are not asked.
std::vector<Result<int64_t>> reportedSizes(const FetchContext& context, std::stop_token stop,
                                           const std::vector<std::string>& urls,
                                           std::vector<std::optional<int64_t>> known) {
  std::vector<Result<int64_t>> sizes(urls.size(), std::unexpected(Error::user("")));
  {
    std::vector<std::jthread> asking;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (known[i]) {
        sizes[i] = *known[i];
        continue;
      }
      // A request that throws is that mirror's failure, never the program's end.
      auto ask = [&, i] {
        try {
          sizes[i] = probeSize(context, stop, urls[i]);
        } catch (...) {
          sizes[i] = std::unexpected(
              Error::user("问文件大小时出了意外（" + currentExceptionText() + "）"));
        }
      };
      try {
        asking.emplace_back(ask);
      } catch (const std::system_error&) {
        ask();  // no thread to be had: ask this one here
      }
    }
  }
  return sizes;
}

// Up to three mirrors that answer a range request and agree on the size, in the given order; the
// size of the first one to answer with a size is the one the others must match. Mirrors are
// asked three at a time, and more only while fewer than three have been accepted.
Result<Selection> selectMirrors(const FetchContext& context, std::stop_token stop,
                                const std::vector<Mirror>& mirrors,
                                const std::function<std::string(const Mirror&)>& url,
                                const KnownSizes& known) {
  Selection selection;
  std::size_t next = 0;
  while (selection.names.size() < kMaxMirrors && next < mirrors.size()) {
    if (stop.stop_requested()) return std::unexpected(canceled());
    const std::size_t batch = std::min(kMaxMirrors - selection.names.size(), mirrors.size() - next);
    std::vector<std::string> urls;
    std::vector<std::optional<int64_t>> knownSizes;
    for (std::size_t i = next; i < next + batch; ++i) {
      urls.push_back(url(mirrors[i]));
      auto size = known.find(mirrors[i].id);
      knownSizes.push_back(size == known.end() ? std::nullopt : std::optional(size->second));
    }
    auto sizes = reportedSizes(context, stop, urls, std::move(knownSizes));
    for (std::size_t i = 0; i < batch; ++i) {
      const auto& size = sizes[i];
      if (!size || *size <= 0 || *size > context.maxBytes) continue;
      if (selection.size == 0) selection.size = *size;
      if (*size != selection.size) continue;
      selection.names.push_back(mirrors[next + i].name);
      selection.urls.push_back(std::move(urls[i]));
    }
    next += batch;
  }
  if (stop.stop_requested()) return std::unexpected(canceled());
  if (selection.names.empty()) return std::unexpected(Error::user("没有支持分块下载的镜像"));
  return selection;
}

// The progress of one tick, read under the job lock.
struct TickView {
  int64_t got = 0;
  std::vector<std::string> active;
};

TickView readTick(Job& job) {
  TickView view;
  for (const ChunkState& chunk : job.chunks) {
    view.got += chunk.done ? chunk.end - chunk.start : chunk.partial;
  }
  for (std::size_t i = 0; i < job.names.size(); ++i) {
    if (job.active[i] > 0) view.active.push_back(job.names[i]);
  }
  return view;
}

void publishTick(const FetchContext& context, TickView view, int64_t size, double sample) {
  context.set([&](DownloadStatus& s) {
    s.got = view.got;
    s.pct = kDownloadShare * static_cast<double>(view.got) / static_cast<double>(size);
    s.speed = blendSpeed(s.speed, sample);
    s.mirror.clear();
    for (const auto& name : view.active) s.mirror += (s.mirror.empty() ? "" : "、") + name;
    if (view.active.size() > 1) {
      s.msg = std::to_string(view.active.size()) + " 个镜像同时下载中";
    } else if (view.active.size() == 1) {
      s.msg = "正在从 " + view.active.front() + " 下载";
    }
    s.activeMirrors = std::move(view.active);
  });
}

}  // namespace

Result<int64_t> probeSize(const FetchContext& context, std::stop_token stop,
                          const std::string& url) {
  sys::HttpRequest request{
      .url = url,
      .headers = {{"Range", "bytes=0-0"}, {"User-Agent", std::string(kUserAgent)}},
      .totalTimeout = context.timings.sizeProbeDeadline,
  };
  bool headersIn = false;
  int status = 0;
  std::string contentRange;
  int64_t drained = 0;
  auto response = context.http.send(
      request, stop,
      [&](const sys::HttpResponse& reply) {
        headersIn = true;
        status = reply.status;
        contentRange = reply.header("Content-Range").value_or("");
        return true;
      },
      [&](std::span<const std::byte> bytes) {
        drained += static_cast<int64_t>(bytes.size());
        return drained < kSizeProbeDrain;
      });
  if (!headersIn) {
    if (!response) return std::unexpected(response.error());
    return std::unexpected(Error::user("拿不到文件大小"));
  }
  if (status != 206) {
    return std::unexpected(Error::user("不支持分块（HTTP " + std::to_string(status) + "）"));
  }
  return rangeTotal(contentRange);
}

Result<Package> fetchParallel(const FetchContext& context, std::stop_token stop,
                              const std::vector<Mirror>& mirrors,
                              const std::function<std::string(const Mirror&)>& url,
                              const KnownSizes& known) {
  auto selection = selectMirrors(context, stop, mirrors, url, known);
  if (!selection) return std::unexpected(selection.error());
  const int64_t size = selection->size;

  Job job(context, std::move(selection->names), std::move(selection->urls), size);
  context.set([size](DownloadStatus& s) {
    s.total = size;
    s.pct = 0;
    s.got = 0;
    s.speed = 0;
  });

  // Declared after the job: its destructor stops and joins the workers before the job goes away.
  Crew crew;
  std::stop_callback followRun(stop, [&crew] { crew.requestStop(); });
  const auto slots = workerSlots(job.names.size());
  {
    std::lock_guard lock(job.mu);
    job.workersRunning = static_cast<int>(slots.size());
  }
  for (std::size_t slot : slots) {
    if (!crew.spawn([&job, token = crew.token(), slot] { worker(job, token, slot); })) {
      std::lock_guard lock(job.mu);
      --job.workersRunning;
    }
  }

  auto lastTick = Clock::now();
  auto nextTick = lastTick + context.timings.tick;
  int64_t lastRaw = 0;
  for (;;) {
    std::unique_lock lock(job.mu);
    job.changed.wait_until(lock, stop, nextTick,
                           [&] { return job.complete || job.workersRunning == 0; });
    if (stop.stop_requested()) return std::unexpected(canceled());
    if (job.complete) {
      lock.unlock();
      crew.stopAndJoin();
      return std::move(job.buf);
    }
    if (job.workersRunning == 0) return std::unexpected(Error::user("所有连接都失败了"));
    const auto now = Clock::now();
    if (now < nextTick) continue;
    TickView view = readTick(job);
    lock.unlock();

    const int64_t raw = job.raw.load();
    const double seconds = std::chrono::duration<double>(now - lastTick).count();
    const double sample = seconds > 0 ? static_cast<double>(raw - lastRaw) / seconds : 0;
    lastTick = now;
    lastRaw = raw;
    nextTick = now + context.timings.tick;
    publishTick(context, std::move(view), size, sample);
  }
}

}  // namespace tavrin
