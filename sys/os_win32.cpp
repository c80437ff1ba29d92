#include <windows.h>
// After <windows.h>, which they need.
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "sys/handle_win32.hpp"
#include "sys/os.hpp"
#include "sys/path_text.hpp"
#include "sys/wide_text_win32.hpp"
#include "sys/windows_command_line.hpp"

namespace tavrin::sys {

namespace {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// COM for the duration of one shell call: ShellExecuteEx may hand the request to a shell
// extension, which needs COM on the calling thread. Left alone when the thread already has it in
// another mode.
class ComForShell {
 public:
  ComForShell()
      : initialised_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (initialised_) ::CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  bool initialised_;
};

// 100-nanosecond units of a FILETIME, as a duration.
std::chrono::nanoseconds fileTimeSpan(const FILETIME& time) {
  ULARGE_INTEGER units;
  units.LowPart = time.dwLowDateTime;
  units.HighPart = time.dwHighDateTime;
  return std::chrono::nanoseconds(units.QuadPart * 100);
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  // argv was made from the command line in the ANSI code page: a Chinese argument is already
  // lost there on most systems. The wide command line still holds it.
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide)
    return argc < 1 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win32::toUtf8(wide.get()[i]));
  return args;
}

Result<std::filesystem::path> programPath() {
  // The buffer grows until the path fits: an installation folder may be deeper than MAX_PATH.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected(
          Error::of(ErrorKind::io, "找不到程序自己的路径", win32::errorText(::GetLastError())));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) {
      return std::unexpected(Error::of(ErrorKind::io, "找不到程序自己的路径", "path too long"));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> hostName() {
  // The DNS host name keeps the case the player gave the computer; the NetBIOS name would be
  // upper case and cut at 15 characters.
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return std::unexpected(
        Error::of(ErrorKind::other, "读不到电脑名", win32::errorText(::GetLastError())));
  }
  name.resize(size);
  return win32::toUtf8(name);
}

std::string_view executableSuffix() { return ".exe"; }

std::string_view assetOsWord() { return "windows"; }

bool isElevated() { return ::IsUserAnAdmin() != FALSE; }

Result<void> relaunchElevated(const std::vector<std::string>& args) {
  auto self = programPath();
  if (!self) return std::unexpected(self.error());
  // Each argument quoted by the C runtime's rules, so the elevated copy reads back exactly these
  // arguments, blanks included.
  std::string parameters;
  for (const auto& arg : args) {
    if (!parameters.empty()) parameters += ' ';
    parameters += quoteWindowsArgument(arg);
  }
  const std::wstring file = self->wstring();
  const std::wstring folder = self->parent_path().wstring();
  const std::wstring wideParameters = win32::toUtf16(parameters);

  ComForShell com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Synchronous, since the program ends right after; no shell error box, since the caller shows
  // its own message.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = wideParameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_CANCELLED) {
    return std::unexpected(
        Error::of(ErrorKind::other, "没拿到管理员权限", win32::errorText(error)));
  }
  return std::unexpected(
      Error::of(ErrorKind::other, "申请管理员权限失败", win32::errorText(error)));
}

// The elevated copy is started by the shell with the user's environment: nothing to take over.
void adoptHandedOverSettings(std::vector<std::string>&) {}

std::string_view elevationAdvice() { return "请右键 Tavrin.exe →「以管理员身份运行」。"; }

void showMessage(std::string_view title, std::string_view text) {
  ::MessageBoxW(nullptr, win32::toUtf16(text).c_str(), win32::toUtf16(title).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

std::string localTimeOfDay() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{now.wHour}, unsigned{now.wMinute},
                unsigned{now.wSecond});
  return text;
}

bool adapterTuningAvailable() { return true; }

std::optional<std::size_t> residentMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    return std::nullopt;
  }
  return counters.WorkingSetSize;
}

std::chrono::nanoseconds processCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  return fileTimeSpan(kernel) + fileTimeSpan(user);
}

std::optional<std::string> environment(const std::string& name) {
  // The process environment in UTF-16; the C runtime's narrow copy would be in the ANSI code
  // page. A value that is set but empty gives 0 too, told apart by the error code.
  const std::wstring wideName = win32::toUtf16(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::toUtf8(value);
    }
    // Too small: the length asked for includes the terminating zero.
    value.resize(length);
  }
}

}  // namespace tavrin::sys
