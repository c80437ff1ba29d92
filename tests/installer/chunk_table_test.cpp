// Cutting the package into chunks and handing them out, with given times.
#include <gtest/gtest.h>

#include "installer/chunk_table.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CutChunks, OneMiBEachAndTheRemainderLast) {
  auto exact = cutChunks(1 << 20);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].end, 1 << 20);

  auto oneMore = cutChunks((1 << 20) + 1);
  ASSERT_EQ(oneMore.size(), 2u);
  EXPECT_EQ(oneMore[1].start, 1 << 20);
  EXPECT_EQ(oneMore[1].end - oneMore[1].start, 1);

  EXPECT_TRUE(cutChunks(0).empty());
}

TEST(WorkerSlots, ThreeTwoOne) {
  EXPECT_EQ(workerSlots(1), (std::vector<std::size_t>{0, 0, 0, 0}));
  EXPECT_EQ(workerSlots(2), (std::vector<std::size_t>{0, 0, 0, 1, 1}));
  EXPECT_EQ(workerSlots(3), (std::vector<std::size_t>{0, 0, 0, 1, 1, 2}));
}

// One idle worker asking each time unless a case says otherwise: it gets the whole waiting run.
class TakeChunk : public ::testing::Test {
 protected:
  Take take(std::chrono::milliseconds at, int idle = 3) {
    return takeChunks(chunks, left, idle, t0 + at, 3000ms);
  }

  const Clock::time_point t0 = Clock::now();
  std::vector<ChunkState> chunks = cutChunks(3 << 20);
  int left = 3;
};

TEST_F(TakeChunk, HandsOutWaitingChunksInFileOrder) {
  EXPECT_EQ(take(0ms).index, 0);
  EXPECT_EQ(take(10ms, 2).index, 1);
  chunks[2].done = true;
  left = 2;
  auto none = take(20ms);
  EXPECT_EQ(none.index, -1);
  EXPECT_TRUE(none.more);
  EXPECT_EQ(chunks[0].inflight, 1);
  EXPECT_EQ(chunks[0].since, t0);
}

TEST_F(TakeChunk, DuplicatesTheLongestHeldChunkOnlyAfterThreeSeconds) {
  chunks[2].done = true;
  left = 2;
  ASSERT_EQ(take(0ms, 2).index, 0);
  ASSERT_EQ(take(100ms, 1).index, 1);

  EXPECT_EQ(take(3000ms).index, -1);  // held exactly 3 s: not yet
  auto second = take(3001ms);
  EXPECT_EQ(second.index, 0);
  EXPECT_EQ(second.count, 1);
  EXPECT_TRUE(second.duplicate);
  EXPECT_EQ(chunks[0].inflight, 2);
  EXPECT_EQ(chunks[0].since, t0);  // a duplicate leaves the hand-out time alone

  EXPECT_EQ(take(3050ms).index, -1);  // chunk 1 held 2.95 s, chunk 0 held twice
  EXPECT_EQ(take(3101ms).index, 1);
  EXPECT_EQ(take(9000ms).index, -1);  // both held twice
}

// A run is fetched in order: a chunk late in it waits for the ones before, and is not slow for
// that.
TEST_F(TakeChunk, AChunkIsHeldFromWhenItsWorkerGetsToIt) {
  ASSERT_EQ(take(0ms, 1).count, 3);  // one request for all three
  EXPECT_EQ(chunks[0].since, t0);
  EXPECT_EQ(chunks[1].since, Clock::time_point{});

  EXPECT_EQ(take(4000ms).index, 0);   // the worker has been on chunk 0 for 4 s
  EXPECT_EQ(take(4000ms).index, -1);  // chunks 1 and 2 not reached yet: not slow
  reachChunk(chunks[1], t0 + 2000ms);
  EXPECT_EQ(take(5000ms).index, -1);  // held 3 s exactly
  auto late = take(5001ms);
  EXPECT_EQ(late.index, 1);
  EXPECT_TRUE(late.duplicate);
  EXPECT_EQ(chunks[1].since, t0 + 2000ms);
}

// A worker takes its even share of the waiting chunks, in one run: a distant mirror then costs one
// round trip per run instead of one per chunk.
TEST(TakeChunks, ARunIsAnEvenShareOfTheWaitingChunksAmongTheIdleWorkers) {
  struct Case {
    const char* name;
    int chunks;
    std::vector<int> held;  // chunks some worker holds already
    int idle;
    int index;
    int count;
  };
  const Case cases[] = {
      {"six workers share 24 chunks", 24, {}, 6, 0, 4},
      {"a remainder goes to the first ones", 7, {}, 6, 0, 2},
      {"the last idle worker takes all", 5, {}, 1, 0, 5},
      {"no idle count still takes one", 2, {}, 0, 0, 2},
      {"more workers than chunks", 3, {}, 6, 0, 1},
      {"a run stops at a held chunk", 10, {3}, 1, 0, 3},
      {"a run starts at the first waiting chunk", 10, {0, 1}, 2, 2, 4},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = cutChunks(int64_t{c.chunks} << 20);
    for (int held : c.held) chunks[held].inflight = 1;
    auto take = takeChunks(chunks, c.chunks, c.idle, now, 3000ms);
    EXPECT_EQ(take.index, c.index);
    EXPECT_EQ(take.count, c.count);
    EXPECT_FALSE(take.duplicate);
    for (int i = take.index; i < take.index + take.count; ++i) {
      EXPECT_EQ(chunks[i].inflight, 1);
      // Only the first is reached when the request goes out.
      EXPECT_EQ(chunks[i].since, i == take.index ? now : Clock::time_point{});
    }
  }
}

TEST(TakeChunks, SixWorkersStartingTogetherCoverThePackageOnceEach) {
  auto chunks = cutChunks(int64_t{24} << 20);
  const auto now = Clock::now();
  int covered = 0;
  for (int idle = 6; idle > 0; --idle) {
    auto take = takeChunks(chunks, 24, idle, now, 3000ms);
    EXPECT_EQ(take.index, covered);
    EXPECT_EQ(take.count, 4);
    covered += take.count;
  }
  EXPECT_EQ(takeChunks(chunks, 24, 1, now, 3000ms).index, -1);
}

// Where the rates are known, an idle worker fetches again the chunk whose holder will finish it
// last, if that saves enough: a slow mirror's run is taken over from its end, and of the chunk a
// holder is on the helper fetches the tail that makes both end together.
TEST(TakeChunks, AFasterWorkerOvertakesTheChunkItsHolderWillFinishLast) {
  constexpr int64_t KiB = 1024;
  struct Held {
    int chunk;
    int64_t progress;  // bytes of it the holder has after `heldFor`
    std::chrono::milliseconds heldFor;
  };
  struct Case {
    const char* name;
    std::vector<Held> reached;  // runs start at these chunks and go on to the next one
    std::vector<int> done;
    double askerRate;  // bytes per second
    int index;         // the chunk fetched again, or -1
    bool tail;         // only its tail
  };
  const double fast = 2048 * KiB;
  const Case cases[] = {
      // 128 KiB/s: chunk 3 is 30 s away, and 0.5 s for the asker.
      {"the end of a slow run", {{0, 256 * KiB, 2000ms}}, {}, fast, 3, false},
      {"the slower of two runs",
       {{0, 512 * KiB, 1000ms}, {2, 128 * KiB, 1000ms}},
       {},
       fast,
       3,
       false},
      {"the chunk a slow holder is on", {{3, 256 * KiB, 2000ms}}, {0, 1, 2}, fast, 3, true},
      // Even one about to end at 900 KiB/s ends sooner with the help.
      {"a holder about to finish", {{3, 900 * KiB, 1000ms}}, {0, 1, 2}, fast, 3, true},
      {"a tail too small for a request", {{3, 980 * KiB, 1000ms}}, {0, 1, 2}, fast, -1, false},
      // 128 KiB/s cannot help 1 MiB/s enough; nor 64 KiB/s 200 KiB/s, however long the holder
      // has had its chunk.
      {"a slower asker", {{3, 512 * KiB, 500ms}}, {0, 1, 2}, 128 * KiB, -1, false},
      {"a slower asker and a chunk held long",
       {{3, 800 * KiB, 4000ms}},
       {0, 1, 2},
       64 * KiB,
       -1,
       false},
      // Too early to judge the holder, and not held 3 s: nothing yet.
      {"a holder just started", {{0, 0, 50ms}}, {}, fast, -1, false},
      // Nothing came in 4 s: held too long, whatever the rates.
      {"a stalled holder", {{3, 0, 4000ms}}, {0, 1, 2}, fast, 3, false},
      // Unknown asker: only a chunk held too long, never one not reached.
      {"an asker without a rate yet", {{0, 256 * KiB, 2000ms}}, {}, 0, -1, false},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = cutChunks(int64_t{4} << 20);
    int left = 4;
    for (int i : c.done) {
      chunks[i].done = true;
      --left;
    }
    for (auto& chunk : chunks) chunk.inflight = chunk.done ? 0 : 1;
    for (const Held& held : c.reached) {
      reachChunk(chunks[held.chunk], now - held.heldFor);
      chunks[held.chunk].progress = held.progress;
    }
    auto take = takeChunks(chunks, left, 1, now, 3000ms, c.askerRate);
    EXPECT_EQ(take.index, c.index);
    if (c.index < 0) continue;
    EXPECT_TRUE(take.duplicate);
    EXPECT_EQ(take.count, 1);
    EXPECT_EQ(chunks[c.index].inflight, 2);
    EXPECT_NE(chunks[c.index].since, Clock::time_point{});  // the second fetch has got to it
    if (!c.tail) {
      EXPECT_EQ(take.from, 0);
      continue;
    }
    // Holder and helper are expected to end together.
    const ChunkState& chunk = chunks[c.index];
    const Held& held = c.reached.front();
    const double holderRate =
        static_cast<double>(held.progress) / std::chrono::duration<double>(held.heldFor).count();
    ASSERT_GT(take.from, chunk.progress);
    const double holderEnds = static_cast<double>(take.from - chunk.progress) / holderRate;
    const double helperEnds =
        static_cast<double>(chunk.end - chunk.start - take.from) / c.askerRate;
    EXPECT_NEAR(holderEnds, helperEnds, 0.001);
  }
}

// A holder's rate counts only once it has had its chunk the settling time: before that, a slow
// run is left alone until its chunk has been held too long.
TEST(TakeChunks, AHoldersRateCountsOnlyOnceItHasSettled) {
  const auto now = Clock::now();
  auto table = cutChunks(int64_t{4} << 20);
  for (auto& chunk : table) chunk.inflight = 1;
  reachChunk(table[0], now - 2000ms);
  table[0].progress = 256 << 10;  // 128 KiB/s: chunk 3 is 30 s away
  const double fast = 2 << 20;
  auto settled = table;
  EXPECT_EQ(takeChunks(settled, 4, 1, now, 3000ms, fast, 1000ms).index, 3);
  auto unsettled = table;
  EXPECT_EQ(takeChunks(unsettled, 4, 1, now, 3000ms, fast, 60s).index, -1);
  EXPECT_EQ(takeChunks(unsettled, 4, 1, now + 1500ms, 3000ms, fast, 60s).index, 0);
}

// A chunk whose tail is in needs only its head: its holder is judged by that, no second tail is
// cut from it, and a holder that has all but stalled before the tail begins is overtaken by a
// whole fetch (which stops where the tail begins), never left to its watchdog.
TEST(TakeChunks, AChunkWithItsTailInIsFetchedAgainOnlyWhenItsHeadIsLate) {
  struct Case {
    const char* name;
    int64_t progress;  // of the holder, after a second
    int index;
  };
  const Case cases[] = {
      {"a holder with most of the head", 250 << 10, -1},
      // 16 KiB/s: the remaining 240 KiB take it 15 s, the asker 0.125 s.
      {"a holder that has all but stalled", 16 << 10, 0},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = cutChunks(int64_t{1} << 20);
    chunks[0].inflight = 1;
    reachChunk(chunks[0], now - 1000ms);
    chunks[0].progress = c.progress;
    chunks[0].tailIn = true;
    chunks[0].tailFrom = 256 << 10;
    auto take = takeChunks(chunks, 1, 1, now, 3000ms, 2 << 20);
    EXPECT_EQ(take.index, c.index);
    EXPECT_EQ(take.from, 0);
  }
}

TEST_F(TakeChunk, AFailedAttemptMakesTheChunkWaitingAgain) {
  ASSERT_EQ(take(0ms).index, 0);
  chunks[0].inflight = 0;  // its worker gave up
  EXPECT_EQ(take(500ms).index, 0);
  EXPECT_EQ(chunks[0].since, t0 + 500ms);
}

TEST_F(TakeChunk, NothingMoreWhenEveryChunkIsDone) {
  left = 0;
  auto none = take(0ms);
  EXPECT_EQ(none.index, -1);
  EXPECT_FALSE(none.more);
}

}  // namespace
}  // namespace tavrin
