/*
 * Tests trimming and cutting of UTF-8 text, where broken byte sequences must come through
 * unchanged.
 */
#include "config/text.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(TrimSpace, RemovesAsciiAndWideSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(" \t\r\n abc \n"), "abc");
  EXPECT_EQ(trimSpace("\u3000\u00A0名字\u3000"), "名字");
  EXPECT_EQ(trimSpace("a b"), "a b");
  EXPECT_EQ(trimSpace(" \u3000 "), "");
  EXPECT_EQ(trimSpace("\xe3\x80"), "\xe3\x80");  // a cut sequence is not space
}

TEST(CodePoints, CountAndCutWithoutSplittingCharacters) {
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("龙龙"), 2u);
  EXPECT_EQ(codePointCount("😀x"), 2u);
  // Three code points are seven bytes here: 3 for 龙, 1 for a, 3 for 龙. Asking for more than there
  // is returns everything.
  EXPECT_EQ(firstCodePoints("龙a龙b", 3), "龙a龙");
  EXPECT_EQ(firstCodePoints("ab", 5), "ab");
  EXPECT_EQ(firstCodePoints("\xe9\xbe", 1), "\xe9\xbe");  // a truncated character stays whole
}

}  // namespace
}  // namespace tavrin
