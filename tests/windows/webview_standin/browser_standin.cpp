// A stand-in for msedge.exe, for the window test under Wine: appends the program name and each
// argument it was started with, as the C runtime split them, to the file named by
// TAVRIN_STANDIN_RECORD, and ends.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t path[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"TAVRIN_STANDIN_RECORD", path, 1024);
  if (length == 0 || length >= 1024) return 1;
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += "browser arg " + utf8(argv[i]) + "\n";
  lines += "browser started\n";
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
