// The driver's time- and probe-dependent choices, with given probe tables and times.
#include <gtest/gtest.h>

#include "installer/downloader.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Speed ties are settled by this row order, so the cases below depend on it. The custom row stands
// last, which makes it visible when a fast probe moves it to the front.
const std::vector<Mirror> kList = {{.id = "a", .name = "A"},
                                   {.id = "b", .name = "B"},
                                   {.id = "c", .name = "C"},
                                   {.id = "d", .name = "D"},
                                   {.id = "custom-0", .name = "E", .custom = true}};

// The default time of 1000 is in seconds, on the same scale as the `now` values of the staleness
// cases.
Probe ok(double kbps, int64_t at = 1000) { return {.state = "ok", .kbps = kbps, .at = at}; }
Probe failed(int64_t at = 1000) { return {.state = "fail", .err = "超时", .at = at}; }
Probe testing() { return {.state = "testing"}; }

// An empty list gives an empty string, which is how the last candidate check sees that nothing was
// left.
std::string ids(const std::vector<Mirror>& mirrors) {
  std::string text;
  for (const auto& m : mirrors) text += (text.empty() ? "" : ",") + m.id;
  return text;
}

// An empty table is stale, but a table holding only running probes is not, so a probe round in
// progress does not set off another. The limit is inclusive: at 1600 a probe from 1000 is 600 s
// old and fresh, one from 999 is 601 s old and makes the whole table stale.
TEST(ProbesStale, WhenNoneOrAnyFinishedOneIsOld) {
  struct Case {
    const char* what;
    ProbeTable probes;
    int64_t now;
    bool stale;
  };
  const Case cases[] = {
      {"no probes", {}, 1000, true},
      {"fresh", {{"a", ok(10, 1000)}, {"b", failed(900)}}, 1500, false},
      {"exactly 600 s is still fresh", {{"a", ok(10, 1000)}}, 1600, false},
      {"one older than 600 s", {{"a", ok(10, 1000)}, {"b", failed(999)}}, 1600, true},
      {"testing ones do not count", {{"a", ok(10, 1000)}, {"b", testing()}}, 1500, false},
      {"only testing ones", {{"a", testing()}}, 99999, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probesStale(c.probes, c.now, 600s), c.stale) << c.what;
  }
}

// Sorting has to be stable: c (testing) and d (no entry) both score 0 and must stay in table
// order.
TEST(OrderMirrors, FastestFirstThenTheChosenOneInFront) {
  struct Case {
    const char* what;
    ProbeTable probes;
    std::string mode;
    std::string order;
  };
  // These score a -1, b 100, c 0, d 0 and custom-0 900, which gives custom-0,b,c,d,a. Choosing a
  // then lifts it out of last place, although its probe failed, and leaves the others in order.
  const ProbeTable measured = {
      {"a", failed()}, {"b", ok(100)}, {"c", testing()}, {"custom-0", ok(900)}};
  const Case cases[] = {
      {"no probes keeps the table order", {}, "auto", "a,b,c,d,custom-0"},
      {"by speed; untested and testing score 0, failed -1", measured, "auto", "custom-0,b,c,d,a"},
      {"empty mode is auto", measured, "", "custom-0,b,c,d,a"},
      {"every probe failed keeps the table order",
       {{"a", failed()}, {"b", failed()}, {"c", failed()}, {"d", failed()}, {"custom-0", failed()}},
       "auto",
       "a,b,c,d,custom-0"},
      {"chosen mirror moves to the front", measured, "a", "a,custom-0,b,c,d"},
      {"a mode naming no mirror leaves the speed order", measured, "custom-7", "custom-0,b,c,d,a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(orderMirrors(kList, c.probes, c.mode)), c.order) << c.what;
  }
}

TEST(ParallelCandidates, AllButFailedInAutoModeElseTheFirstAlone) {
  // Only a finished failure rules a mirror out in auto mode: c is still testing and d and custom-0
  // have no entry, yet all three stay. With the flag false the first row is taken without looking
  // at its probe, so the failed a is returned.
  const ProbeTable probes = {{"a", failed()}, {"b", ok(100)}, {"c", testing()}};
  EXPECT_EQ(ids(parallelCandidates(kList, probes, true)), "b,c,d,custom-0");
  EXPECT_EQ(ids(parallelCandidates(kList, probes, false)), "a");
  EXPECT_EQ(ids(parallelCandidates(kList,
                                   {{"a", failed()},
                                    {"b", failed()},
                                    {"c", failed()},
                                    {"d", failed()},
                                    {"custom-0", failed()}},
                                   true)),
            "");
}

}  // namespace
}  // namespace tavrin
