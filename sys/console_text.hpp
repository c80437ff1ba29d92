#pragma once
// Output of the system's own command-line tools (netsh, powershell, reg), turned into UTF-8
// before it reaches a log line.
//
// On Windows these tools write in the console code page of the system's language (the OEM code
// page: 936 on Chinese Windows), not in UTF-8, and their words are in that language too. Only the
// encoding is mended here; callers never parse the words.

#include <string>
#include <string_view>

namespace tavrin::sys {

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no surrogates, nothing past U+10FFFF, no sequence cut at the end.
[[nodiscard]] bool isUtf8(std::string_view text);

// The text in UTF-8: kept as it is when it already is UTF-8 (Linux tools; Windows set to UTF-8
// system-wide), otherwise read in the system's console code page.
[[nodiscard]] std::string consoleTextToUtf8(std::string text);

}  // namespace tavrin::sys
