#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <memory>

#include "sys/path_text.hpp"
#include "sys/trusted_folder.hpp"
#include "sys/trusted_folder_win32.hpp"

namespace tavrin::sys {
namespace {

using win32::UniqueHandle;

constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The service account that owns the system's own files.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

Error untrusted(std::string detail) {
  return Error::of(ErrorKind::other, std::string(untrustedProgramText), std::move(detail));
}

Error systemError(DWORD error, const std::filesystem::path& path) {
  return Error::of(ErrorKind::io, win32::errorText(error), pathToUtf8(path));
}

struct LocalDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalDeleter>;

LocalMemory sidOf(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) return nullptr;
  return LocalMemory(sid);
}

// Wine keeps no owners of its own: it reports the Unix owner, and the account the program runs as
// stands for the Unix account (root when elevated). There that account's files are as safe as the
// Unix permissions make them, and the DACL Wine reports mirrors those permissions. On Windows the
// user's own account is never trusted: the user's unelevated programs run as that account too.
bool runsUnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool isProcessUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owned(token);
  std::array<std::byte, 256> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &size)) return false;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid) != FALSE;
}

bool isAdministrativeAccount(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
      ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
    return true;
  }
  static const LocalMemory installer = sidOf(kTrustedInstaller);
  if (installer && ::EqualSid(sid, installer.get())) return true;
  return runsUnderWine() && isProcessUser(sid);
}

// Opens a file or folder itself, never the target of a reparse point, with write and delete
// sharing denied.
UniqueHandle openHeld(const std::filesystem::path& path, DWORD access) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

struct Kind {
  bool known = false;
  bool directory = false;
  bool reparsePoint = false;
};

// What the open handle is. The name is asked too: Wine opens the target of a link to a folder
// even when told not to, and tells the link apart only by its name.
Kind kindOf(HANDLE object, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(object, &info)) return {};
  const DWORD named = ::GetFileAttributesW(path.c_str());
  const bool namedLink =
      named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return {true, (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
          namedLink || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

// SYSTEM and Administrators full control, Users read and execute; inherited by every file and
// folder made inside.
Result<LocalMemory> protectedAcl() {
  const auto system = sidOf(L"S-1-5-18");
  const auto administrators = sidOf(L"S-1-5-32-544");
  const auto users = sidOf(L"S-1-5-32-545");
  if (!system || !administrators || !users) {
    return std::unexpected(Error::of(ErrorKind::other, win32::errorText(::GetLastError()), "sid"));
  }
  const std::array<std::pair<PSID, DWORD>, 3> grants = {
      {{system.get(), GENERIC_ALL},
       {administrators.get(), GENERIC_ALL},
       {users.get(), GENERIC_READ | GENERIC_EXECUTE}}};
  std::array<EXPLICIT_ACCESSW, 3> entries{};
  for (std::size_t i = 0; i < grants.size(); ++i) {
    entries[i].grfAccessPermissions = grants[i].second;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(grants[i].first);
  }
  PACL acl = nullptr;
  if (DWORD error = ::SetEntriesInAclW(entries.size(), entries.data(), nullptr, &acl)) {
    return std::unexpected(Error::of(ErrorKind::other, win32::errorText(error), "acl"));
  }
  return LocalMemory(acl);
}

// Every file directly inside the folder goes; sub-folders stay. A reparse point is removed as
// itself, never followed.
void removeFiles(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const auto path = folder / found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::RemoveDirectoryW(path.c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// A real folder at the path, held: a reparse point or a file in its place is removed first.
Result<UniqueHandle> realFolder(const std::filesystem::path& folder) {
  constexpr DWORD access = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(systemError(::GetLastError(), folder));
    }
    UniqueHandle held = openHeld(folder, access);
    if (!held.valid()) return std::unexpected(systemError(::GetLastError(), folder));
    const Kind kind = kindOf(held.get(), folder);
    if (kind.directory && !kind.reparsePoint) return held;
    held.reset();
    // Both remove a link or junction itself, never what it points to.
    if (kind.directory) {
      ::RemoveDirectoryW(folder.c_str());
    } else {
      ::DeleteFileW(folder.c_str());
    }
  }
  return std::unexpected(untrusted("the folder keeps being replaced: " + pathToUtf8(folder)));
}

}  // namespace

namespace win32 {

bool grantsChange(unsigned long accessMask) { return (accessMask & kChangeRights) != 0; }

bool onlyAdministratorsCanChange(HANDLE object) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  LocalMemory held(descriptor);
  // No DACL at all grants everyone everything.
  if (dacl == nullptr || !isAdministrativeAccount(owner)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    // Entries only for what is made inside do not apply to the object itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // nothing we can judge
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if (grantsChange(allowed->Mask) && !isAdministrativeAccount(&allowed->SidStart)) return false;
  }
  return true;
}

Result<CheckedProgram> openTrustedProgram(const std::filesystem::path& program) {
  const auto folderPath = program.parent_path();
  if (folderPath.empty() || !program.has_filename()) {
    return std::unexpected(untrusted("no folder: " + pathToUtf8(program)));
  }
  constexpr DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES;
  CheckedProgram checked{openHeld(folderPath, access), {}};
  if (!checked.folder.valid()) return std::unexpected(systemError(::GetLastError(), folderPath));
  const Kind folderKind = kindOf(checked.folder.get(), folderPath);
  if (!folderKind.directory || folderKind.reparsePoint) {
    return std::unexpected(
        untrusted("the folder is a link or junction: " + pathToUtf8(folderPath)));
  }
  if (!onlyAdministratorsCanChange(checked.folder.get())) {
    return std::unexpected(untrusted("others can change the folder " + pathToUtf8(folderPath)));
  }
  checked.file = openHeld(program, access | GENERIC_READ);
  if (!checked.file.valid()) return std::unexpected(systemError(::GetLastError(), program));
  const Kind fileKind = kindOf(checked.file.get(), program);
  if (fileKind.reparsePoint) {
    return std::unexpected(untrusted("the program is a link: " + pathToUtf8(program)));
  }
  if (!fileKind.known || fileKind.directory) {
    return std::unexpected(systemError(ERROR_ACCESS_DENIED, program));
  }
  if (!onlyAdministratorsCanChange(checked.file.get())) {
    return std::unexpected(untrusted("others can change the program " + pathToUtf8(program)));
  }
  return checked;
}

}  // namespace win32

Result<void> makeTrustedFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(Error::of(ErrorKind::io, error.message(), pathToUtf8(folder)));
  auto held = realFolder(folder);
  if (!held) return std::unexpected(held.error());
  const bool wasTrusted = win32::onlyAdministratorsCanChange(held->get());
  auto acl = protectedAcl();
  if (!acl) return std::unexpected(acl.error());
  const auto administrators = sidOf(L"S-1-5-32-544");
  const DWORD set = ::SetSecurityInfo(
      held->get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      administrators.get(), nullptr, static_cast<PACL>(acl->get()), nullptr);
  if (set != ERROR_SUCCESS) return std::unexpected(systemError(set, folder));
  if (!wasTrusted) removeFiles(folder);
  return {};
}

bool isTrustedFolder(const std::filesystem::path& folder) {
  UniqueHandle held = openHeld(folder, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!held.valid()) return false;
  const Kind kind = kindOf(held.get(), folder);
  return kind.directory && !kind.reparsePoint && win32::onlyAdministratorsCanChange(held.get());
}

}  // namespace tavrin::sys
