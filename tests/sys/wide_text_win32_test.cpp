/*
 * Checks that text survives conversion between UTF-8, UTF-16 and console code pages, and that
 * malformed input becomes U+FFFD.
 */
#include "sys/wide_text_win32.hpp"

#include <gtest/gtest.h>

#include "sys/console_text.hpp"

namespace tavrin::sys::win32 {
namespace {

TEST(WideText, RoundTripsChineseAndKeepsEmbeddedZeros) {
  // 9 + 1 + 6 + 1 + 1 bytes; without the length the string would stop before the NUL.
  const std::string text("星桥舱 Tavrin\0x", 18);
  EXPECT_EQ(toUtf16("星桥舱"), L"\u661f\u6865\u8231");
  EXPECT_EQ(toUtf8(toUtf16(text)), text);
  EXPECT_EQ(toUtf8(L""), "");
}

TEST(WideText, InvalidInputNeverThrows) {
  EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0xd800))), "\xef\xbf\xbd");
  EXPECT_EQ(toUtf16("\xff"), L"\ufffd");
}

// The console code pages of Chinese Windows (GBK) and of US English Windows.
TEST(WideText, ConsoleCodePagesBecomeUtf8) {
  EXPECT_EQ(codePageToUtf8("\xd5\xd2\xb2\xbb\xb5\xbd\xd4\xaa\xcb\xd8\xa1\xa3", 936), "找不到元素。");
  EXPECT_EQ(codePageToUtf8("Ok \x82", 437), "Ok é");
  // 0xb6 cannot start a UTF-8 character, so returning these bytes unconverted would fail.
  EXPECT_TRUE(isUtf8(consoleTextToUtf8("\xc8\xb7\xb6\xa8")));
}

}  // namespace
}  // namespace tavrin::sys::win32
