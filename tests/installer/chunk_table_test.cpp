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

class TakeChunk : public ::testing::Test {
 protected:
  Take take(std::chrono::milliseconds at) { return takeChunk(chunks, left, t0 + at, 3000ms); }

  const Clock::time_point t0 = Clock::now();
  std::vector<ChunkState> chunks = cutChunks(3 << 20);
  int left = 3;
};

TEST_F(TakeChunk, HandsOutWaitingChunksInFileOrder) {
  EXPECT_EQ(take(0ms).index, 0);
  EXPECT_EQ(take(10ms).index, 1);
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
  ASSERT_EQ(take(0ms).index, 0);
  ASSERT_EQ(take(100ms).index, 1);

  EXPECT_EQ(take(3000ms).index, -1);  // held exactly 3 s: not yet
  auto second = take(3001ms);
  EXPECT_EQ(second.index, 0);
  EXPECT_EQ(chunks[0].inflight, 2);
  EXPECT_EQ(chunks[0].since, t0);  // a duplicate leaves the hand-out time alone

  EXPECT_EQ(take(3050ms).index, -1);  // chunk 1 held 2.95 s, chunk 0 held twice
  EXPECT_EQ(take(3101ms).index, 1);
  EXPECT_EQ(take(9000ms).index, -1);  // both held twice
}

TEST_F(TakeChunk, OnEqualTimesTheLowerIndexIsDuplicated) {
  ASSERT_EQ(take(0ms).index, 0);
  ASSERT_EQ(take(0ms).index, 1);
  ASSERT_EQ(take(0ms).index, 2);
  EXPECT_EQ(take(4000ms).index, 0);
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
