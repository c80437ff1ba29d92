#include "installer/fetch_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMirrors = 3;
constexpr int kFailuresToQuit = 4;
constexpr int64_t kSizeProbeDrain = 1024;

Error canceled() { return Error::of(ErrorKind::canceled, "下载已取消"); }

// The total after the last "/" of a Content-Range value ("bytes 0-0/12345").
Result<int64_t> rangeTotal(std::string_view header) {
  auto slash = header.rfind('/');
  auto digits = slash == std::string_view::npos ? std::string_view() : header.substr(slash + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(Error::user("拿不到文件大小"));
  }
  int64_t total = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), total).ec != std::errc()) {
    return std::unexpected(Error::user("文件大小读不懂：" + std::string(digits)));
  }
  return total;
}

// One parallel download: the chunk table, the buffer, and the workers' bookkeeping.
struct Job {
  Job(const FetchContext& fetchContext, std::vector<std::string> mirrorNames,
      std::vector<std::string> mirrorUrls, int64_t size)
      : context(fetchContext),
        names(std::move(mirrorNames)),
        urls(std::move(mirrorUrls)),
        buf(static_cast<std::size_t>(size)),
        chunks(cutChunks(size)),
        left(static_cast<int>(chunks.size())),
        active(names.size(), 0) {}

  const FetchContext& context;
  const std::vector<std::string> names;
  const std::vector<std::string> urls;
  Package buf;

  std::mutex mu;  // guards everything below except raw
  std::condition_variable_any changed;
  std::vector<ChunkState> chunks;
  int left;
  std::vector<int> active;  // open chunk requests per accepted mirror
  bool complete = false;
  int workersRunning = 0;

  std::atomic<int64_t> raw{0};  // every body byte of every attempt, duplicates included
};

// What one attempt on a chunk saw.
struct Attempt {
  int status = 0;
  bool rangeMatches = false;
  bool doneElsewhere = false;
  int64_t got = 0;
};

// The attempt that took the chunk while nobody held it writes straight into the package buffer;
// only a second, duplicate attempt needs a chunk-sized buffer of its own. That keeps the memory of
// a download near the package size. Every write into the package buffer happens under the job
// lock and only while the chunk is not done, so two attempts never write there at once, and a
// chunk that is done is never touched again.
Result<void> getChunk(Job& job, std::stop_token stop, int index, std::size_t mirror, bool direct) {
  // start and end never change once the table is cut, so they are read without the lock.
  const int64_t start = job.chunks[index].start;
  const int64_t length = job.chunks[index].end - start;
  const FetchTimings& timings = job.context.timings;
  std::unique_ptr<std::byte[]> own;
  if (!direct) own = std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(length));
  const std::string expectedRange =
      "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/";
  sys::HttpRequest request{
      .url = job.urls[mirror],
      .headers = {{"Range",
                   "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1)},
                  {"User-Agent", std::string(kUserAgent)}},
      .headersTimeout = timings.chunkWatchdog,
      .readTimeout = timings.chunkWatchdog,
  };
  Attempt attempt;
  auto onHeaders = [&](const sys::HttpResponse& response) {
    attempt.status = response.status;
    // A mirror that answers with another range than asked would put bytes at the wrong place.
    attempt.rangeMatches = response.header("Content-Range").value_or("").starts_with(expectedRange);
    return attempt.status == 206 && attempt.rangeMatches;
  };
  auto onBody = [&](std::span<const std::byte> bytes) {
    const auto take = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(bytes.size()), length - attempt.got));
    if (own) std::memcpy(own.get() + attempt.got, bytes.data(), take);
    job.raw += static_cast<int64_t>(bytes.size());
    if (job.context.slow) std::this_thread::sleep_for(timings.slowPause);
    std::lock_guard lock(job.mu);
    ChunkState& chunk = job.chunks[index];
    attempt.doneElsewhere = chunk.done;
    if (attempt.doneElsewhere) return false;
    if (!own) std::memcpy(job.buf.data() + start + attempt.got, bytes.data(), take);
    attempt.got += static_cast<int64_t>(take);
    if (chunk.partial < attempt.got) chunk.partial = attempt.got;
    return attempt.got < length;
  };
  auto response = job.context.http.send(request, stop, onHeaders, onBody);

  if (attempt.doneElsewhere) return {};
  if (!response && attempt.got < length) return std::unexpected(response.error());
  if (attempt.status != 206) {
    return std::unexpected(Error::of(ErrorKind::http, "HTTP " + std::to_string(attempt.status)));
  }
  if (!attempt.rangeMatches) return std::unexpected(Error::user("这块的范围不对"));
  if (attempt.got < length) return std::unexpected(Error::user("这块不完整"));

  std::lock_guard lock(job.mu);
  ChunkState& chunk = job.chunks[index];
  if (chunk.done) return {};
  if (own) std::memcpy(job.buf.data() + start, own.get(), static_cast<std::size_t>(length));
  chunk.done = true;
  if (--job.left == 0) {
    job.complete = true;
    job.changed.notify_all();
  }
  return {};
}

void worker(Job& job, std::stop_token stop, std::size_t mirror) {
  const FetchTimings& timings = job.context.timings;
  int failures = 0;
  while (!stop.stop_requested()) {
    Take take;
    bool direct = false;
    {
      std::unique_lock lock(job.mu);
      take = takeChunk(job.chunks, job.left, Clock::now(), timings.duplicateAfter);
      if (take.index < 0) {
        if (!take.more) break;
        job.changed.wait_for(lock, stop, timings.idleWait, [] { return false; });
        continue;
      }
      ++job.active[mirror];
      direct = job.chunks[take.index].inflight == 1;
    }
    auto result = getChunk(job, stop, take.index, mirror, direct);
    {
      std::lock_guard lock(job.mu);
      --job.active[mirror];
      --job.chunks[take.index].inflight;
    }
    // A chunk a worker gave up on is free again; the idle ones notice on their next look.
    if (result) {
      failures = 0;
    } else if (++failures >= kFailuresToQuit) {
      break;
    }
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

// Up to three mirrors that answer a range request and agree on the size, in the given order.
Result<Selection> selectMirrors(const FetchContext& context, std::stop_token stop,
                                const std::vector<Mirror>& mirrors,
                                const std::function<std::string(const Mirror&)>& url) {
  Selection selection;
  for (const Mirror& mirror : mirrors) {
    if (stop.stop_requested()) return std::unexpected(canceled());
    std::string address = url(mirror);
    auto size = probeSize(context, stop, address);
    if (!size || *size <= 0 || *size > context.maxBytes) continue;
    if (selection.size == 0) selection.size = *size;
    if (*size != selection.size) continue;
    selection.names.push_back(mirror.name);
    selection.urls.push_back(std::move(address));
    if (selection.names.size() == kMaxMirrors) break;
  }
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

std::vector<ChunkState> cutChunks(int64_t size, int64_t chunkBytes) {
  std::vector<ChunkState> chunks;
  for (int64_t start = 0; start < size; start += chunkBytes) {
    chunks.push_back({.start = start, .end = std::min(start + chunkBytes, size)});
  }
  return chunks;
}

std::vector<std::size_t> workerSlots(std::size_t mirrorCount) {
  switch (mirrorCount) {
    case 0:
      return {};
    case 1:
      return {0, 0, 0, 0};
    case 2:
      return {0, 0, 0, 1, 1};
    default:
      return {0, 0, 0, 1, 1, 2};
  }
}

Take takeChunk(std::vector<ChunkState>& chunks, int left, std::chrono::steady_clock::time_point now,
               std::chrono::milliseconds duplicateAfter) {
  if (left == 0) return {.index = -1, .more = false};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!chunks[i].done && chunks[i].inflight == 0) {
      chunks[i].inflight = 1;
      chunks[i].since = now;
      return {.index = static_cast<int>(i), .more = true};
    }
  }
  int oldest = -1;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ChunkState& chunk = chunks[i];
    if (chunk.done || chunk.inflight != 1 || now - chunk.since <= duplicateAfter) continue;
    if (oldest < 0 || chunk.since < chunks[oldest].since) oldest = static_cast<int>(i);
  }
  if (oldest >= 0) {
    chunks[oldest].inflight = 2;
    return {.index = oldest, .more = true};
  }
  return {.index = -1, .more = true};
}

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
                              const std::function<std::string(const Mirror&)>& url) {
  auto selection = selectMirrors(context, stop, mirrors, url);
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
