#include "tests/fakes/platform/output_holder.hpp"

#include <windows.h>

#include <iostream>

namespace fake {

int startOutputHolder(const std::string& ms) {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    std::cerr << "no path of our own\n";
    return -1;
  }
  // As the loader starts the console host: every inheritable handle goes along, our standard
  // output among them, and nothing ties its life to ours (it stays in whatever job we are in).
  std::wstring commandLine =
      L"\"" + std::wstring(self, length) + L"\" sleep " + std::wstring(ms.begin(), ms.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
    std::cerr << "CreateProcessW failed: " << ::GetLastError() << "\n";
    return -1;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<int>(info.dwProcessId);
}

}  // namespace fake
