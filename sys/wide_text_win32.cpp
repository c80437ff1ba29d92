/*
 * Converts text by asking the system twice, first for the length and then for the characters.
 * UTF-16 is the middle step for code page text, and system error messages arrive in it. Both
 * converters return an empty string for empty input, for input too long for the API's int lengths
 * and for a failed call.
 */
#include "sys/wide_text_win32.hpp"

#include <windows.h>

#include <climits>

namespace tavrin::sys::win32 {
namespace {

std::wstring toWide(std::string_view text, UINT codePage) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  // The input length is passed explicitly, so the count includes no terminator and the string gets
  // exactly the converted characters.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::wstring toUtf16(std::string_view utf8) { return toWide(utf8, CP_UTF8); }

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

bool sameTextIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() > INT_MAX || b.size() > INT_MAX) return false;
  // A failed comparison returns 0, not CSTR_EQUAL, so it reads as different.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string codePageToUtf8(std::string_view text, unsigned codePage) {
  if (text.empty()) return {};
  auto wide = toWide(text, codePage);
  // Text was not empty here, so an empty result means the conversion failed.
  if (wide.empty()) return std::string(text);
  return toUtf8(wide);
}

std::string errorText(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own memory in buffer, hence the cast;
  // LocalFree must release it.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(error);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // text still points into the system's buffer, so it is converted before that is freed.
  std::string utf8 = toUtf8(text);
  ::LocalFree(buffer);
  return utf8;
}

}  // namespace tavrin::sys::win32
