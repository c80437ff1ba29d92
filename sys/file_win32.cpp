#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "sys/file.hpp"
#include "sys/handle_win32.hpp"

namespace tavrin::sys {

namespace {

Error ioError(const char* what, DWORD code = ::GetLastError()) {
  return Error::of(ErrorKind::io, "写文件失败", std::string(what) + ": " + win32::errorText(code));
}

Result<void> writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    // WriteFile takes a 32-bit count; a chunk of 1 GiB keeps well inside it.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) {
      return std::unexpected(ioError("WriteFile"));
    }
    content.remove_prefix(written);
  }
  return {};
}

// Virus scanners and the search indexer open a freshly written file for a moment, and a rename
// over it (or of it) fails with a sharing or access error meanwhile. Such a failure is retried
// for about a second; a file that stays locked (a running program) fails after that.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& error) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = ::GetLastError();
    const bool transient = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                           error == ERROR_LOCK_VIOLATION;
    if (!transient || attempt == 20) return false;
    ::Sleep(50);
  }
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// The current account's security id in its text form ("S-1-5-21-..."), empty when the system
// cannot tell.
std::wstring currentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  win32::UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return {};
  }
  std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
  return owned.get();
}

// A security descriptor whose protected access list (nothing inherited from the folder) grants
// full control to SYSTEM, the Administrators and the current account, and to no one else.
Result<std::unique_ptr<void, LocalFreeDeleter>> userOnlyDescriptor() {
  const std::wstring user = currentUserSid();
  if (user.empty()) return std::unexpected(ioError("GetTokenInformation"));
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::unexpected(ioError("ConvertStringSecurityDescriptorToSecurityDescriptor"));
  }
  return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

}  // namespace

// Only FileMode::userOnly and ownerOnly (the same here: the elevated program runs as the player's
// own account) mean something here: Windows runs a file because of its name, not a
// permission bit. A secret's access list is given when the temporary file is created, so it is
// never readable by others; the rename keeps it.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                 FileMode mode) {
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  if (mode == FileMode::userOnly || mode == FileMode::ownerOnly) {
    auto made = userOnlyDescriptor();
    if (!made) return std::unexpected(made.error());
    descriptor = std::move(*made);
  }
  SECURITY_ATTRIBUTES security{.nLength = sizeof(SECURITY_ATTRIBUTES),
                               .lpSecurityDescriptor = descriptor.get(),
                               .bInheritHandle = FALSE};
  auto temporary = path;
  temporary += ".tmp";
  // Only a file of our own is written: CREATE_NEW never opens what somebody else put at the
  // temporary name, nor follows a link planted there.
  ::DeleteFileW(temporary.c_str());
  win32::UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                         descriptor ? &security : nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(ioError("CreateFile"));

  auto result = writeAll(file.get(), content);
  if (result && !::FlushFileBuffers(file.get())) {
    result = std::unexpected(ioError("FlushFileBuffers"));
  }
  // Closing reports errors too: a network share may fail the write only here.
  HANDLE handle = file.release();
  if (!::CloseHandle(handle) && result) result = std::unexpected(ioError("CloseHandle"));
  if (result) {
    DWORD error = ERROR_SUCCESS;
    if (!replaceFile(temporary, path, error))
      result = std::unexpected(ioError("MoveFileEx", error));
  }
  if (!result) ::DeleteFileW(temporary.c_str());
  return result;
}

}  // namespace tavrin::sys
