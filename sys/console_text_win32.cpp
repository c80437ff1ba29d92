#include "sys/console_text.hpp"

#include <windows.h>

#include "sys/wide_text_win32.hpp"

namespace tavrin::sys {
namespace {

// The console code page the system's tools write in: the OEM code page of the system locale.
// Not GetOEMCP(), which answers for this process, whose manifest makes UTF-8 its code page; the
// tools run with the system's own.
unsigned systemConsoleCodePage() {
  DWORD codePage = 0;
  if (::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)) == 0 ||
      codePage == 0) {
    return ::GetOEMCP();
  }
  return codePage;
}

}  // namespace

std::string consoleTextToUtf8(std::string text) {
  // ASCII and UTF-8 need nothing; a system switched to UTF-8 for every program writes it too.
  // Text in a double-byte code page is practically never well-formed UTF-8 by chance.
  if (isUtf8(text)) return text;
  return win32::codePageToUtf8(text, systemConsoleCodePage());
}

}  // namespace tavrin::sys
