// For the window test under Wine: waits for the program's message box (a dialog titled
// "Tavrin 星桥舱"), writes its text in UTF-8 to the file named by its one argument, and closes
// it. Exit status 1 when no such box showed up within half a minute.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The box's text is its longest static control (the icon is a static control too).
BOOL CALLBACK keepLongestText(HWND child, LPARAM found) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Static") != 0) return TRUE;
  wchar_t text[4096] = {};
  const int length = GetWindowTextW(child, text, 4096);
  auto& longest = *reinterpret_cast<std::wstring*>(found);
  if (length > static_cast<int>(longest.size())) longest.assign(text, static_cast<std::size_t>(length));
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (HWND box = FindWindowW(L"#32770", L"Tavrin 星桥舱")) {
      std::wstring text;
      EnumChildWindows(box, keepLongestText, reinterpret_cast<LPARAM>(&text));
      const std::string bytes = utf8(text);
      HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return 1;
      DWORD written = 0;
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      CloseHandle(file);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
