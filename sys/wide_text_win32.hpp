#pragma once
// UTF-8 inside the program, UTF-16 at the Windows boundary: the conversions, for the Windows files
// of the OS layer and of the window host only.

#include <string>
#include <string_view>

namespace tavrin::sys::win32 {

// Invalid input never throws: unpaired surrogates and invalid bytes become U+FFFD.
[[nodiscard]] std::wstring toUtf16(std::string_view utf8);
[[nodiscard]] std::string toUtf8(std::wstring_view utf16);

// Equal as Windows compares names of files and variables: without regard to case.
[[nodiscard]] bool sameTextIgnoringCase(std::wstring_view a, std::wstring_view b);

// Text in a Windows code page (936, 437, ...) in UTF-8; the bytes unchanged when the system does
// not know the code page.
[[nodiscard]] std::string codePageToUtf8(std::string_view text, unsigned codePage);

// The system's text for a Win32 error code, in the system's language and UTF-8, without the
// trailing line break; "error N" when the system has no text for it.
[[nodiscard]] std::string errorText(unsigned long error);

}  // namespace tavrin::sys::win32
