#pragma once
// Paths and UTF-8 text. The program keeps every text in UTF-8; a path is turned into text (for a
// log line, a command-line argument, the page) and back only through these two, never through
// path::string() or path(std::string): on Windows those go through the ANSI code page, which
// garbles or throws on a Chinese folder name.
//
// Neither function throws. On Linux a path is bytes and passes through unchanged, invalid UTF-8
// included. On Windows a path is UTF-16: invalid UTF-8 on the way in and unpaired surrogates on
// the way out become U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::sys {

[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view utf8);
[[nodiscard]] std::string pathToUtf8(const std::filesystem::path& path);

// The conversions behind the Windows side of the two, usable (and tested) on every platform.
[[nodiscard]] std::u16string utf8ToUtf16(std::string_view utf8);
[[nodiscard]] std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace tavrin::sys
