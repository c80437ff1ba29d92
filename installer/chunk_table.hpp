#pragma once
// The parallel download's work hand-out: the package cut into 1 MiB chunks, which mirror each
// worker uses, and, each time a worker is free, what it fetches next: a run of waiting chunks, or
// a second fetch of a chunk (whole or its tail) that its holder is expected to finish too late.
//
// Every answer is a pure function of the given state and times: the table, the time the caller
// passes in and the rates it has measured. Nothing here reads a clock, does I/O or takes a lock
// (the caller holds the job's while it asks), and takeChunks changes only the table it is handed,
// so every decision can be replayed in a test with made-up times.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

inline constexpr int64_t kChunkBytes = 1 << 20;
// A holder's rate is judged from its current chunk once it has had it this long.
inline constexpr std::chrono::milliseconds kRateSettle{100};

// One byte range of the package and who is working on it.
struct ChunkState {
  int64_t start = 0;
  int64_t end = 0;  // just past the last byte
  bool done = false;
  int inflight = 0;  // workers fetching it: 0, 1 or 2
  // When its holder's request got to it: a chunk late in a run waits for the ones before it, and
  // is not slow for that. Unset while no holder has got to it.
  std::chrono::steady_clock::time_point since{};
  int64_t progress = 0;  // bytes of it the holder that got to it last has
  int64_t partial = 0;   // most bytes any single attempt received
  // Bytes from its start that holders have put straight into the package buffer (a holder that
  // takes it again writes the same bytes over them).
  int64_t inBuffer = 0;
  // Its bytes from `tailFrom` on came by a request of their own and are in the package buffer:
  // whoever has the bytes before them has the chunk.
  bool tailIn = false;
  int64_t tailFrom = 0;
};

// The holder's request has got to the chunk (its first bytes are next).
void reachChunk(ChunkState& chunk, std::chrono::steady_clock::time_point now);

[[nodiscard]] std::vector<ChunkState> cutChunks(int64_t size, int64_t chunkBytes = kChunkBytes);

// Which accepted mirror each worker uses: 1 mirror → 0,0,0,0; 2 → 0,0,0,1,1; 3 → 0,0,0,1,1,2.
[[nodiscard]] std::vector<std::size_t> workerSlots(std::size_t mirrorCount);

struct Take {
  int index = -1;          // the first chunk to fetch, or -1
  int count = 0;           // chunks from `index` on, fetched in one request
  bool duplicate = false;  // a second fetch of a chunk another worker holds
  int64_t from = 0;        // with duplicate: only the chunk's bytes from here on (its tail)
  bool more = false;       // with -1: work remains but none can be taken now
};

// Hands out the next piece of work at the given time. While chunks wait: the first waiting chunk
// and the waiting chunks right after it, up to an even share of all waiting chunks among the
// `idleWorkers` that hold nothing (the caller included); the first is reached at once. Else one
// chunk that a single worker holds, fetched a second time:
//   - when the caller's own rate (`askerRate`, bytes per second, 0 while not known) and the
//     holder's are known (it has had its chunk `rateSettle` at least): the chunk whose holder is expected to finish it last, if that is more
//     than kOvertakeMargin times as long as it takes with the caller's help. A chunk the holder
//     has not got to yet waits for the rest of the ones before it in the holder's run, and the
//     caller fetches it whole; of the chunk the holder is on, the caller fetches the tail that
//     makes both end together, the holder stopping where the tail begins, or, when no tail is to
//     be had (one is in already, or too small), the whole chunk if it still pays;
//   - else the chunk its holder got to longest ago, beyond `duplicateAfter`.
// Updates the table.
[[nodiscard]] Take takeChunks(std::vector<ChunkState>& chunks, int left, int idleWorkers,
                              std::chrono::steady_clock::time_point now,
                              std::chrono::milliseconds duplicateAfter, double askerRate = 0,
                              std::chrono::milliseconds rateSettle = kRateSettle);

// A second fetch pays for itself only when it is expected to end well before the holder's.
inline constexpr double kOvertakeMargin = 1.5;
// A tail smaller than this is not worth a request of its own.
inline constexpr int64_t kMinTailBytes = 64 << 10;

}  // namespace tavrin
