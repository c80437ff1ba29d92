#include <windows.h>

#include <algorithm>

#include "sys/console_output.hpp"
#include "sys/handle_win32.hpp"

namespace tavrin::sys {
namespace {

// A handle the caller redirected to a file or a pipe: the text goes there as it is, in UTF-8.
bool writeToRedirected(HANDLE handle, std::string_view text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return false;
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

void writeToConsole(std::string_view text, bool toStandardError) {
  const DWORD which = toStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  if (writeToRedirected(::GetStdHandle(which), text)) return;
  // A GUI program gets no console of its own; the one of the command prompt that started it is
  // borrowed. The console shows UTF-16 whatever its code page, so the text is written wide.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  win32::UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  if (console.valid()) {
    // The prompt was printed before this program started; a new line keeps the text apart.
    std::wstring wide = L"\r\n" + win32::toUtf16(text);
    std::wstring withReturns;
    for (wchar_t c : wide) {
      if (c == L'\n' && (withReturns.empty() || withReturns.back() != L'\r')) withReturns += L'\r';
      withReturns += c;
    }
    DWORD written = 0;
    ::WriteConsoleW(console.get(), withReturns.data(), static_cast<DWORD>(withReturns.size()),
                    &written, nullptr);
  }
  ::FreeConsole();
}

}  // namespace tavrin::sys
