// Output reaches the line splitter in whatever pieces the pipe delivers; a line, its CR LF and
// the length limit may each fall across two of them. A pipe in a test cannot choose where a piece
// ends, so the pieces are given here.
#include "sys/process_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::sys::process_parts {
namespace {

struct SplitCase {
  const char* name;
  std::vector<std::string> pieces;
  std::size_t maxLine;
  std::vector<std::string> lines;
};

TEST(LineSplitter, JoinsPiecesAndCutsLinesWhereverThePiecesEnd) {
  const SplitCase cases[] = {
      {"CR and LF in two pieces", {"a\r", "\nb"}, 10, {"a", "b"}},
      {"a line over several pieces", {"a\nb", "c", "d\n"}, 10, {"a", "bcd"}},
      {"cut across pieces", {"abc", "def\n", "g\n"}, 4, {"abcd", "g"}},
      {"CR right after the limit", {"ab\r", "\n"}, 2, {"ab"}},
      {"CR past the limit", {"abc\r", "\n"}, 2, {"ab"}},
      {"empty lines", {"\n", "\n"}, 10, {"", ""}},
      {"last line without LF", {"x\ny"}, 10, {"x", "y"}},
      {"no output", {}, 10, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    bool readAfterTheEnd = false;
    LineSplitter splitter;
    auto read = [&]() -> std::string_view {
      if (next > c.pieces.size()) readAfterTheEnd = true;
      return next < c.pieces.size() ? std::string_view(c.pieces[next++]) : (++next, "");
    };
    std::vector<std::string> lines;
    while (auto line = splitter.next(c.maxLine, read)) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.next(c.maxLine, read), std::nullopt);
    EXPECT_FALSE(readAfterTheEnd);
  }
}

}  // namespace
}  // namespace tavrin::sys::process_parts
