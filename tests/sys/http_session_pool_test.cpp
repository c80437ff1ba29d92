/*
 * Checks how HttpSessionPool stores idle connection sets by origin, hands them out and closes
 * them. Time is passed in as points counted from one start, so minutes of idling are tested
 * without sleeping. Closing shows through the destructor of a fake set, which writes its name into
 * a record the fixture owns. A name in that record means the object was destroyed; while a test
 * still holds a set it took, the name must be absent.
 */
#include "sys/http_session_pool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;

// A connection set that notes when it is closed.
struct FakeConnections {
  // Keeps a reference to the record, which must outlive this object. The fixture's record does,
  // since pools and taken sets are locals of the test body.
  FakeConnections(std::string name, std::set<std::string>& closed)
      : name(std::move(name)), closed(closed) {}
  ~FakeConnections() { closed.insert(name); }
  std::string name;
  std::set<std::string>& closed;
};

class HttpSessionPoolTest : public ::testing::Test {
 protected:
  using Pool = HttpSessionPool<FakeConnections>;
  std::unique_ptr<FakeConnections> set(const std::string& name) {
    return std::make_unique<FakeConnections>(name, closed_);
  }
  static std::string nameOf(const std::unique_ptr<FakeConnections>& taken) {
    return taken ? taken->name : "(none)";
  }

  const Pool::Clock::time_point start_ = Pool::Clock::now();
  std::set<std::string> closed_;
};

TEST_F(HttpSessionPoolTest, HandsOutTheSetLeftLastForTheSameOriginOnly) {
  Pool pool;
  pool.giveBack("https://a.example:443", set("a-old"), start_);
  pool.giveBack("https://b.example:443", set("b"), start_ + 1s);
  pool.giveBack("https://a.example:443", set("a-new"), start_ + 2s);

  EXPECT_EQ(nameOf(pool.take("https://c.example:443", start_ + 3s)), "(none)");
  // Kept in named variables, because a temporary would be destroyed at the end of its statement
  // and put its name in closed_.
  auto newest = pool.take("https://a.example:443", start_ + 3s);
  auto older = pool.take("https://a.example:443", start_ + 3s);
  EXPECT_EQ(nameOf(newest), "a-new");
  EXPECT_EQ(nameOf(older), "a-old");
  EXPECT_EQ(nameOf(pool.take("https://a.example:443", start_ + 3s)), "(none)");
  auto other = pool.take("https://b.example:443", start_ + 3s);
  EXPECT_EQ(nameOf(other), "b");
  // What was handed out is the caller's: the pool closed none of it.
  EXPECT_TRUE(closed_.empty());
}

TEST_F(HttpSessionPoolTest, SetsIdleForTooLongAreClosedInsteadOfHandedOut) {
  Pool pool({.idleFor = 90s, .most = 16});
  pool.giveBack("http://a.example:80", set("stale"), start_);
  pool.giveBack("http://b.example:80", set("stale-other"), start_);
  pool.giveBack("http://a.example:80", set("fresh"), start_ + 60s);

  // The stale sets have idled 91 s against a limit of 90 s, the fresh one 31 s.
  auto taken = pool.take("http://a.example:80", start_ + 91s);
  EXPECT_EQ(nameOf(taken), "fresh");
  // Expired sets of every origin go at the first look, not only the one asked for.
  EXPECT_EQ(closed_, (std::set<std::string>{"stale", "stale-other"}));
  // One just at the limit is still good.
  pool.giveBack("http://a.example:80", std::move(taken), start_ + 100s);
  // Giving back restarts the idle time: 190 - 100 is exactly 90 s, while counting from the first
  // return at 60 s would give 130 s.
  EXPECT_EQ(nameOf(pool.take("http://a.example:80", start_ + 190s)), "fresh");
}

TEST_F(HttpSessionPoolTest, BeyondTheLimitTheOldestSetIsClosed) {
  Pool pool({.idleFor = 90s, .most = 2});
  pool.giveBack("http://a.example:80", set("first"), start_);
  pool.giveBack("http://a.example:80", set("second"), start_ + 1s);
  EXPECT_TRUE(closed_.empty());
  // The limit counts sets of all origins together: this third one exceeds 2, so the oldest goes
  // although it belongs to another origin.
  pool.giveBack("http://b.example:80", set("third"), start_ + 2s);
  EXPECT_EQ(closed_, (std::set<std::string>{"first"}));
  EXPECT_EQ(nameOf(pool.take("http://a.example:80", start_ + 3s)), "second");
  EXPECT_EQ(nameOf(pool.take("http://a.example:80", start_ + 3s)), "(none)");
}

TEST_F(HttpSessionPoolTest, CloseAllClosesEveryIdleSet) {
  Pool pool;
  pool.giveBack("http://a.example:80", set("a"), start_);
  pool.giveBack("http://b.example:80", set("b"), start_);
  pool.closeAll();
  EXPECT_EQ(closed_, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(nameOf(pool.take("http://a.example:80", start_)), "(none)");
}

}  // namespace
}  // namespace tavrin::sys
