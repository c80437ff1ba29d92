#pragma once
// What both kinds of download share: the HTTP client, the time limits, the slow mode, the size
// bound and the way to publish progress.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "installer/download_status.hpp"
#include "sys/http_client.hpp"

namespace tavrin {

// The whole package, as it arrived.
using Package = std::vector<std::byte>;

struct FetchTimings {
  std::chrono::milliseconds headersWatchdog{15'000};  // single stream: until the headers are in
  std::chrono::milliseconds readWatchdog{20'000};     // single stream: between two reads
  std::chrono::milliseconds sizeProbeDeadline{8'000};
  std::chrono::milliseconds chunkWatchdog{10'000};  // a chunk request: headers, then every read
  std::chrono::milliseconds duplicateAfter{3'000};  // a chunk held this long by one worker
  std::chrono::milliseconds idleWait{300};          // a worker that found nothing to take
  std::chrono::milliseconds tick{400};              // progress of a parallel download
  std::chrono::milliseconds speedWindow{400};       // speed sampling of a single stream
  std::chrono::milliseconds slowPause{40};          // after every read in slow mode
};

// The package is held in memory whole, so a mirror that declares or sends more than this is
// refused instead of being allowed to exhaust memory. Release packages are a few tens of MiB.
inline constexpr int64_t kMaxPackageBytes = 256ll << 20;

struct FetchContext {
  sys::HttpClient& http;
  StatusSetter set;
  FetchTimings timings;
  bool slow = false;  // TAVRIN_DL_SLOW: pause after every read so progress can be watched
  int64_t maxBytes = kMaxPackageBytes;
};

// The player-facing refusal of an oversized package.
[[nodiscard]] Error tooLargeError(int64_t maxBytes);

}  // namespace tavrin
