// A DLL planted beside Tavrin.exe under a system DLL's name (winhttp.dll, iphlpapi.dll,
// bcrypt.dll), for the test under Wine: when any process loads it, it writes the file
// "<its own path>.loaded", and loads nothing else. The program must never load it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 8] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  lstrcatW(path, L".loaded");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Refusing to load makes a program that imports it fail at once, which the test would also
  // see; letting it load shows the marker, which is the clearer failure.
  return TRUE;
}
