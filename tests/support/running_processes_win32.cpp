#include "tests/support/running_processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <system_error>

namespace tavrin::test {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The full path of the program a process runs; empty when it cannot be read (it ended, or it
// belongs to someone else).
std::filesystem::path imageOf(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t buffer[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return {};
  return std::filesystem::path(std::wstring(buffer, size));
}

}  // namespace

std::vector<int> processesRunning(const std::filesystem::path& program) {
  std::vector<int> pids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // The snapshot holds only the file name; the full path tells copies in other folders apart.
    if (_wcsicmp(entry.szExeFile, program.filename().c_str()) != 0) continue;
    auto image = imageOf(entry.th32ProcessID);
    std::error_code error;
    if (!image.empty() && std::filesystem::equivalent(image, program, error) &&
        !processGone(static_cast<int>(entry.th32ProcessID))) {
      pids.push_back(static_cast<int>(entry.th32ProcessID));
    }
  }
  return pids;
}

bool processGone(int pid) {
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // A process that has ended but whose handle someone still holds is signalled, not gone from
  // the table: like a zombie, it counts as gone.
  return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace tavrin::test
