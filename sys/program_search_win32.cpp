#include "sys/program_search_win32.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "sys/handle_win32.hpp"
#include "sys/path_text.hpp"
#include "sys/process.hpp"
#include "sys/wide_text_win32.hpp"

namespace tavrin::sys {
namespace {

bool isFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

using win32::sameTextIgnoringCase;

// CreateProcess starts only real programs. A batch file would be handed to cmd.exe, which reads
// the command line again by rules of its own, so an argument could become a second command.
bool startable(const std::filesystem::path& path) {
  const auto extension = path.extension().native();
  return sameTextIgnoringCase(extension, L".exe") || sameTextIgnoringCase(extension, L".com");
}

// The program file for a name given with or without its extension: as given, then with ".exe"
// and ".com" in the order PATHEXT lists them (Windows' own search order).
std::optional<std::filesystem::path> programFile(const std::filesystem::path& base) {
  if (startable(base) && isFile(base)) return base;
  std::wstring order = L".COM;.EXE";
  if (DWORD size = ::GetEnvironmentVariableW(L"PATHEXT", nullptr, 0); size > 0) {
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(L"PATHEXT", value.data(), size));
    order = value;
  }
  std::wstring_view rest = order;
  for (;;) {
    auto semicolon = rest.find(L';');
    auto extension = rest.substr(0, semicolon);
    if (sameTextIgnoringCase(extension, L".exe") || sameTextIgnoringCase(extension, L".com")) {
      auto candidate = base;
      candidate += std::wstring(extension);
      if (isFile(candidate)) return candidate;
    }
    if (semicolon == std::wstring_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

Error startError(DWORD error, const std::filesystem::path& program) {
  return Error::of(ErrorKind::other, win32::errorText(error), "start " + pathToUtf8(program));
}

}  // namespace

namespace win32 {

Result<std::filesystem::path> resolveProgram(const std::filesystem::path& program) {
  if (!program.has_parent_path()) {
    if (auto found = findInPath(pathToUtf8(program))) return *found;
    return std::unexpected(startError(ERROR_FILE_NOT_FOUND, program));
  }
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(program, ignored);
  if (absolute.empty()) absolute = program;
  // A name without extension means its .exe, as Windows' own program search has it.
  if (!absolute.has_extension() && !isFile(absolute)) absolute += L".exe";
  if (!startable(absolute)) {
    return std::unexpected(startError(ERROR_BAD_EXE_FORMAT, program));
  }
  return absolute;
}

}  // namespace win32

std::optional<std::filesystem::path> findInPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path given(win32::toUtf16(name));
  if (name.find_first_of("/\\:") != std::string::npos) return programFile(given);
  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(L"PATH", value.data(), size));
  std::wstring_view dirs = value;
  for (;;) {
    auto semicolon = dirs.find(L';');
    auto dir = dirs.substr(0, semicolon);
    // Entries may be quoted; an empty one is skipped, as the current folder is never searched.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (auto found = programFile(std::filesystem::path(dir) / given)) return found;
    }
    if (semicolon == std::wstring_view::npos) return std::nullopt;
    dirs.remove_prefix(semicolon + 1);
  }
}

std::optional<std::filesystem::path> systemProgram(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:.") != std::string_view::npos) return std::nullopt;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const std::filesystem::path system(std::wstring_view(folder, length));
  const std::wstring file = win32::toUtf16(name) + L".exe";
  // PowerShell lives in a folder of its own inside the system folder.
  for (const auto& candidate : {system / file, system / L"WindowsPowerShell" / L"v1.0" / file}) {
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tavrin::sys
