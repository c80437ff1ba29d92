#pragma once
// Downloading the package in 1 MiB chunks from up to three mirrors at once, several connections
// per mirror, into one buffer of the package's size.
//
// Work is handed out from a shared table of chunks. A worker takes a run of waiting chunks, its
// share of what is left, and asks for it in one range request on the connection it keeps for the
// whole download, so a distant mirror costs a round trip per run rather than a handshake per chunk.
// Each chunk counts as done as soon as its last byte is in. A chunk that one connection has held
// for too long is fetched a second time by an idle one and the first to finish wins; a connection
// that keeps failing drops out. fetchParallel runs its workers on threads of its own and joins
// them before it returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "installer/fetch_context.hpp"
#include "installer/mirrors.hpp"

namespace tavrin {

inline constexpr int64_t kChunkBytes = 1 << 20;

// One byte range of the package and who is working on it.
struct ChunkState {
  int64_t start = 0;
  int64_t end = 0;  // just past the last byte
  bool done = false;
  int inflight = 0;                               // workers fetching it: 0, 1 or 2
  std::chrono::steady_clock::time_point since{};  // handed out while nobody held it
  int64_t partial = 0;                            // most bytes any single attempt received
};

[[nodiscard]] std::vector<ChunkState> cutChunks(int64_t size, int64_t chunkBytes = kChunkBytes);

// Which accepted mirror each worker uses: 1 mirror → 0,0,0,0; 2 → 0,0,0,1,1; 3 → 0,0,0,1,1,2.
[[nodiscard]] std::vector<std::size_t> workerSlots(std::size_t mirrorCount);

struct Take {
  int index = -1;          // the first chunk to fetch, or -1
  int count = 0;           // chunks from `index` on, fetched in one request
  bool duplicate = false;  // a second fetch of a chunk another worker holds
  bool more = false;       // with -1: work remains but none can be taken now
};

// Hands out the next piece of work at the given time. While chunks wait: the first waiting chunk
// and the waiting chunks right after it, up to an even share of all waiting chunks among the
// `idleWorkers` that hold nothing (the caller included). Else the chunk held longest by a single
// worker beyond `duplicateAfter`, alone. Updates the table.
[[nodiscard]] Take takeChunks(std::vector<ChunkState>& chunks, int left, int idleWorkers,
                              std::chrono::steady_clock::time_point now,
                              std::chrono::milliseconds duplicateAfter);

// The package size as one mirror reports it for a one-byte range request.
[[nodiscard]] Result<int64_t> probeSize(const FetchContext& context, std::stop_token stop,
                                        const std::string& url);

// Package sizes already known per mirror id (from the speed probes): those mirrors are not asked
// again.
using KnownSizes = std::map<std::string, int64_t, std::less<>>;

// The whole package. Errors: "没有支持分块下载的镜像", "所有连接都失败了", or the stop
// token's cancellation.
[[nodiscard]] Result<Package> fetchParallel(const FetchContext& context, std::stop_token stop,
                                            const std::vector<Mirror>& mirrors,
                                            const std::function<std::string(const Mirror&)>& url,
                                            const KnownSizes& known = {});

}  // namespace tavrin
