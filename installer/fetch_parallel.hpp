#pragma once
// Downloading the package in 1 MiB ranges from up to three mirrors at once, several connections
// per mirror, into one buffer of the package's size.
//
// Work is handed out chunk by chunk from a shared table, so fast connections take more; a chunk
// that one connection has held for too long is fetched a second time by an idle one and the first
// to finish wins; a connection that keeps failing drops out. fetchParallel runs its workers on
// threads of its own and joins them before it returns.

#include <chrono>
#include <cstdint>
#include <functional>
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
  int index = -1;     // the chunk to fetch, or -1
  bool more = false;  // with -1: work remains but none can be taken now
};

// Hands out the next piece of work at the given time: the first chunk nobody holds, else the
// chunk held longest by a single worker beyond `duplicateAfter`. Updates the table.
[[nodiscard]] Take takeChunk(std::vector<ChunkState>& chunks, int left,
                             std::chrono::steady_clock::time_point now,
                             std::chrono::milliseconds duplicateAfter);

// The package size as one mirror reports it for a one-byte range request.
[[nodiscard]] Result<int64_t> probeSize(const FetchContext& context, std::stop_token stop,
                                        const std::string& url);

// The whole package. Errors: "没有支持分块下载的镜像", "所有连接都失败了", or the stop
// token's cancellation.
[[nodiscard]] Result<Package> fetchParallel(const FetchContext& context, std::stop_token stop,
                                            const std::vector<Mirror>& mirrors,
                                            const std::function<std::string(const Mirror&)>& url);

}  // namespace tavrin
