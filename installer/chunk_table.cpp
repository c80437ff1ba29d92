#include "installer/chunk_table.hpp"

#include <algorithm>
#include <optional>

namespace tavrin {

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

void reachChunk(ChunkState& chunk, std::chrono::steady_clock::time_point now) {
  chunk.since = now;
  chunk.progress = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// What a holder is expected to do about a chunk, from its rate so far.
struct HolderOutlook {
  double rate = 0;       // bytes per second
  double finish = 0;     // seconds until it has the chunk
  double remaining = 0;  // bytes of the chunk itself it still needs, if it is on it already
  bool onIt = false;
};

// The holders' outlook for every chunk of the table, nullopt where it is not known yet. Runs are
// handed out whole and fetched in order, so a chunk the holder has not got to yet comes after the
// rest of the chunk it is on and the unreached chunks between; its holder is the one on the
// nearest reached chunk before it.
std::vector<std::optional<HolderOutlook>> holderOutlook(const std::vector<ChunkState>& chunks,
                                                        Clock::time_point now,
                                                        std::chrono::milliseconds rateSettle) {
  std::vector<std::optional<HolderOutlook>> outlook(chunks.size());
  std::optional<double> rate;  // of the holder of the run being walked
  double ahead = 0;            // bytes that holder has to fetch up to the current chunk
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ChunkState& chunk = chunks[i];
    if (chunk.done || chunk.inflight == 0) {
      rate.reset();  // a run ends at a chunk that nobody holds or that is in
      continue;
    }
    const bool onIt = chunk.since != Clock::time_point{};
    if (onIt) {
      rate.reset();
      const int64_t needed = chunk.tailIn ? chunk.tailFrom : chunk.end - chunk.start;
      ahead = static_cast<double>(std::max<int64_t>(needed - chunk.progress, 0));
      if (now - chunk.since >= rateSettle && chunk.progress > 0) {
        const double held = std::chrono::duration<double>(now - chunk.since).count();
        rate = static_cast<double>(chunk.progress) / held;
      }
    } else {
      ahead += static_cast<double>(chunk.end - chunk.start);
    }
    if (rate) {
      outlook[i] = HolderOutlook{
          .rate = *rate, .finish = ahead / *rate, .remaining = onIt ? ahead : 0, .onIt = onIt};
    }
  }
  return outlook;
}

// A second fetch of a chunk and how strongly the table calls for it: the seconds its holder is
// expected to need still, or those it has held it.
struct Overtake {
  int index = -1;
  int64_t from = 0;
  double score = 0;
};

// The tail of a chunk its holder is on, cut so that holder and caller end together.
std::optional<Overtake> tailOf(const ChunkState& chunk, int index, const HolderOutlook& holder,
                               double askerRate) {
  if (!holder.onIt || chunk.tailIn) return std::nullopt;
  const double head = holder.remaining * holder.rate / (holder.rate + askerRate);
  const auto from = chunk.progress + static_cast<int64_t>(head);
  const int64_t length = chunk.end - chunk.start;
  if (length - from < kMinTailBytes) return std::nullopt;
  const double together = holder.remaining / (holder.rate + askerRate);
  if (holder.finish <= kOvertakeMargin * together) return std::nullopt;
  return Overtake{.index = index, .from = from, .score = holder.finish};
}

// The whole chunk again, when the caller alone would be there well before the holder: the holder
// has not got to it yet, its tail is in already (the second fetch then stops where the tail
// begins), or the holder has all but stalled.
std::optional<Overtake> wholeOf(const ChunkState& chunk, int index, const HolderOutlook& holder,
                                double askerRate) {
  const int64_t needed = chunk.tailIn ? chunk.tailFrom : chunk.end - chunk.start;
  if (holder.finish <= kOvertakeMargin * static_cast<double>(needed) / askerRate) {
    return std::nullopt;
  }
  return Overtake{.index = index, .score = holder.finish};
}

}  // namespace

Take takeChunks(std::vector<ChunkState>& chunks, int left, int idleWorkers,
                std::chrono::steady_clock::time_point now, std::chrono::milliseconds duplicateAfter,
                double askerRate, std::chrono::milliseconds rateSettle) {
  if (left == 0) return {.index = -1, .more = false};
  const int total = static_cast<int>(chunks.size());
  auto waiting = [&](int i) { return !chunks[i].done && chunks[i].inflight == 0; };
  int first = -1;
  int waitingCount = 0;
  for (int i = 0; i < total; ++i) {
    if (!waiting(i)) continue;
    if (first < 0) first = i;
    ++waitingCount;
  }
  if (first >= 0) {
    const int sharers = std::max(idleWorkers, 1);
    const int share = (waitingCount + sharers - 1) / sharers;
    int end = first;
    for (; end < total && end - first < share && waiting(end); ++end) {
      chunks[end].inflight = 1;
      chunks[end].since = {};
    }
    reachChunk(chunks[first], now);
    return {.index = first, .count = end - first, .more = true};
  }

  const auto outlook = holderOutlook(chunks, now, rateSettle);
  Overtake best;
  for (int i = 0; i < total; ++i) {
    const ChunkState& chunk = chunks[i];
    if (chunk.done || chunk.inflight != 1) continue;
    std::optional<Overtake> candidate;
    if (askerRate > 0 && outlook[i]) {
      const HolderOutlook& holder = *outlook[i];
      if (holder.onIt) candidate = tailOf(chunk, i, holder, askerRate);
      if (!candidate) candidate = wholeOf(chunk, i, holder, askerRate);
    } else if (chunk.since != Clock::time_point{} && now - chunk.since > duplicateAfter) {
      candidate =
          Overtake{.index = i, .score = std::chrono::duration<double>(now - chunk.since).count()};
    }
    if (candidate && (best.index < 0 || candidate->score > best.score)) best = *candidate;
  }
  if (best.index >= 0) {
    ChunkState& chunk = chunks[best.index];
    chunk.inflight = 2;
    // Nobody had got to it: the second fetch gets to it now.
    if (chunk.since == Clock::time_point{}) reachChunk(chunk, now);
    return {.index = best.index, .count = 1, .duplicate = true, .from = best.from, .more = true};
  }
  return {.index = -1, .more = true};
}

}  // namespace tavrin
