// Cutting the package into chunks and handing them out, with given times.
#include <gtest/gtest.h>

#include "installer/fetch_parallel.hpp"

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

TEST_F(TakeChunk, OnEqualTimesTheLowerIndexIsDuplicated) {
  ASSERT_EQ(take(0ms, 1).count, 3);  // one request for all three
  EXPECT_EQ(take(4000ms).index, 0);
  EXPECT_EQ(take(4000ms).index, 1);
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
      EXPECT_EQ(chunks[i].since, now);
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
