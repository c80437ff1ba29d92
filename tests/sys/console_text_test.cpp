/*
 * Runs isUtf8() over a table of well-formed and malformed byte strings, then checks that
 * consoleTextToUtf8() returns valid UTF-8 unchanged.
 */
#include "sys/console_text.hpp"

#include <gtest/gtest.h>

namespace tavrin::sys {
namespace {

struct Utf8Case {
  // Becomes part of the test's name, so letters and digits only, and unique in the table.
  const char* name;
  std::string bytes;
  bool utf8;
};

// gtest finds this by argument-dependent lookup and shows the row's name.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Check : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Check, TellsWellFormedText) { EXPECT_EQ(isUtf8(GetParam().bytes), GetParam().utf8); }

// F4 8F BF BF is U+10FFFF; F4 90 80 80 would be U+110000, one past the end. C0 AF and E0 80 AF
// both spell "/" (2F) in too many bytes. The last row splits its literal because \xe7 would
// otherwise take the "a" as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Check,
    testing::Values(Utf8Case{"Empty", "", true},
                    Utf8Case{"Ascii", "Ok.\r\n", true},
                    Utf8Case{"Chinese", "确定。", true},
                    Utf8Case{"FourByteEmoji", "\xf0\x9f\x8e\xae", true},
                    Utf8Case{"LargestCodePoint", "\xf4\x8f\xbf\xbf", true},
                    // "确定" in code page 936, as netsh prints it on Chinese Windows.
                    Utf8Case{"Gbk", "\xc8\xb7\xb6\xa8", false},
                    Utf8Case{"StrayContinuation", "a\x80", false},
                    Utf8Case{"OverlongSlash", "\xc0\xaf", false},
                    Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", false},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                    Utf8Case{"PastLargestCodePoint", "\xf4\x90\x80\x80", false},
                    Utf8Case{"CutAtTheEnd", "确\xe5\xae", false},
                    Utf8Case{"LeadFollowedByAscii", "\xe7" "a" "\xa1\xae", false}),
    [](const auto& info) { return info.param.name; });

TEST(ConsoleText, Utf8StaysAsItIs) {
  for (std::string text : {"", "Ok.", "找不到元素。\r\n"}) EXPECT_EQ(consoleTextToUtf8(text), text);
}

}  // namespace
}  // namespace tavrin::sys
