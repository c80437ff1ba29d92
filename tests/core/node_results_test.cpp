/*
 * Checks which node results count as working and in what order, and the exact JSON text of one
 * result.
 */
#include <gtest/gtest.h>

#include "config/json_text.hpp"
#include "core/node_checker.hpp"

namespace tavrin {
namespace {

NodeResult row(const char* uri, const char* state, int64_t ms) {
  return NodeResult{.candidate = candidateInfo(uri), .state = state, .ms = ms};
}

TEST(OkNodes, ListsTheWorkingOnesFastestFirst) {
  // The failed 10 ms row must not win, nor the unfinished rows with 0 ms. b and d tie at 120 ms
  // and keep their input order.
  std::vector<NodeResult> rows{row("tcp://a:1", "ok", 300),    row("tcp://b:1", "ok", 120),
                               row("tcp://c:1", "fail", 10),   row("tcp://d:1", "ok", 120),
                               row("tcp://e:1", "waiting", 0), row("tcp://f:1", "testing", 0)};
  EXPECT_EQ(okNodes(rows), (std::vector<std::string>{"tcp://b:1", "tcp://d:1", "tcp://a:1"}));
  EXPECT_TRUE(okNodes({}).empty());
}

TEST(NodeResult, IsOneFlatObject) {
  auto result = row("tcp://a.example:1", "ok", 42);
  result.lat = "3 ms";
  // ordered_json keeps insertion order, so this comparison fixes the key order too.
  EXPECT_EQ(
      jsonText(nlohmann::ordered_json(result)),
      R"({"uri":"tcp://a.example:1","name":"a.example","relay":"没说明","source":"你自己加的",)"
      R"("state":"ok","ms":42,"lat":"3 ms","detail":""})");
}

}  // namespace
}  // namespace tavrin
