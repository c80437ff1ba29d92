#pragma once
// What both kinds of download share: the HTTP client, the time limits, the slow mode, the size
// bound and the way to publish progress.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "installer/chunk_table.hpp"
#include "installer/download_status.hpp"
#include "sys/http_client.hpp"

namespace tavrin {

// Leaves new elements uninitialised. The package buffer is allocated at its full size and then
// written over whole; zeroing it first would touch every page of tens of MiB before the first
// request is sent, and a page fault is not cheap everywhere (80 ms for 24 MiB on the build
// machine), while the download itself touches each page once as its bytes arrive.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// The whole package, as it arrived.
using Package = std::vector<std::byte, UninitialisedAllocator<std::byte>>;

struct FetchTimings {
  std::chrono::milliseconds headersWatchdog{15'000};  // single stream: until the headers are in
  std::chrono::milliseconds readWatchdog{20'000};     // single stream: between two reads
  std::chrono::milliseconds sizeProbeDeadline{8'000};
  std::chrono::milliseconds chunkWatchdog{10'000};  // a chunk request: headers, then every read
  std::chrono::milliseconds duplicateAfter{3'000};  // a chunk held this long by one worker
  // A holder's rate counts (and a faster worker may take its chunk's tail) once it has had its
  // chunk this long. With this and duplicateAfter out of reach, every chunk is fetched once.
  std::chrono::milliseconds rateSettle{kRateSettle};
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
