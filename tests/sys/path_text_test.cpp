#include "sys/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sys/file.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

// Chinese, an emoji outside the Basic Multilingual Plane (a surrogate pair in UTF-16), blanks.
const std::string kFolderName = "星桥舱 测试 🚀";

TEST(PathText, ChineseNameRoundTripsAndReachesTheDisk) {
  test::TempDir dir;
  const auto folder = dir.path() / pathFromUtf8(kFolderName);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(writeFileAtomically(folder / pathFromUtf8("配置.json"), "{}"));
  EXPECT_EQ(readWholeFile(folder / pathFromUtf8("配置.json")).value_or("missing"), "{}");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(pathToUtf8(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"配置.json"});
  EXPECT_EQ(pathToUtf8(folder.filename()), kFolderName);
  const std::string full = pathToUtf8(folder / "a.txt");
  EXPECT_TRUE(full.ends_with(kFolderName + "/a.txt") || full.ends_with(kFolderName + "\\a.txt"))
      << full;
}

TEST(PathText, Utf16ConversionsRoundTripEveryPlane) {
  for (const std::string& text : {std::string(), std::string("plain"), std::string("Tavrin 星桥舱"),
                                  std::string("\xF0\x9F\x9A\x80"), std::string("a\0b", 3)}) {
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
  }
  EXPECT_EQ(utf8ToUtf16("星🚀"), (std::u16string{u'\u661F', 0xD83D, 0xDE80}));
}

// What a Windows path gets from broken text: one U+FFFD per bad byte or lone surrogate, and the
// good characters around it kept.
TEST(PathText, BrokenTextBecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"a\xFF-", "a" + replacement + "-"},                        // never a lead byte
      {"\x80", replacement},                                      // stray continuation
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // encoded surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
      {"\xE6\x98", replacement + replacement},                                      // cut short
      {"\xE6\x98星", replacement + replacement + "星"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.utf8)), c.expected) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(utf16ToUtf8(u"a\xD800-"), "a" + replacement + "-");
  EXPECT_EQ(utf16ToUtf8(u"\xDC00\xD83D"), replacement + replacement);
}

}  // namespace
}  // namespace tavrin::sys
