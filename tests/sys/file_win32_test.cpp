/*
 * Runs writeFileAtomically against real files in a temporary directory and reads the outcome back
 * from the file system and the Windows security API. The neighbouring path with ".tmp" appended
 * must be gone after a success and after a failure alike. LockedFile makes the replacing step
 * fail, while sidText and currentUser turn accounts into text so that an access list can be
 * compared as a set of strings.
 */
#include <aclapi.h>
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sys/file.hpp"
#include "sys/path_text.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

// An open handle that shares nothing, as a running program or a scanner holds its file.
class LockedFile {
 public:
  // Share mode 0 refuses later opens, for reading too, until this handle is closed. The file must
  // already exist; otherwise valid() returns false.
  explicit LockedFile(const std::filesystem::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LockedFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(WriteFileAtomicallyOnWindows, ReplacesWholeUnderAChineseNameOverAStaleTemporaryFile) {
  test::TempDir dir;
  const auto path = dir.path() / pathFromUtf8("星桥舱配置.json");
  // Writing over this in place without cutting it off would leave "new content that is longer than
  // the new one", which the exact comparison below catches.
  test::writeFile(path, "old content that is longer than the new one");
  // Left by a save that a crash cut short.
  test::writeFile(dir.path() / pathFromUtf8("星桥舱配置.json.tmp"), "half");
  ASSERT_TRUE(writeFileAtomically(path, "new"));
  EXPECT_EQ(test::readFile(path), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / pathFromUtf8("星桥舱配置.json.tmp")));
}

TEST(WriteFileAtomicallyOnWindows, ALockedTargetFailsAndKeepsItsContent) {
  test::TempDir dir;
  const auto path = dir / "easytier-core.exe";
  test::writeFile(path, "running program");
  {
    LockedFile running(path);
    ASSERT_TRUE(running.valid());
    auto result = writeFileAtomically(path, "new program", FileMode::executable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::io);
    EXPECT_EQ(result.error().message, "写文件失败");
    EXPECT_TRUE(result.error().detail.starts_with("MoveFileEx: ")) << result.error().detail;
  }
  // Read after the block has closed the lock, since the open handle would refuse this read too.
  EXPECT_EQ(test::readFile(path), "running program");
  EXPECT_FALSE(std::filesystem::exists(dir / "easytier-core.exe.tmp"));
}

// The text form of a security id, "S-1-5-18" and so on.
std::wstring sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring copy = text;
  ::LocalFree(text);
  return copy;
}

std::wstring currentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
  // The first call has no buffer and only reports the size needed; the second fills it. The Sid
  // pointer then points into buffer, so it is turned into text while buffer is still alive.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text = L"?";
  if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    text = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  ::CloseHandle(token);
  return text;
}

TEST(WriteFileAtomicallyOnWindows, ASecretIsForSystemAdministratorsAndTheUserOnly) {
  test::TempDir dir;
  const auto path = dir / "api.key";
  test::writeFile(path, "an old key, readable by all");
  ASSERT_TRUE(writeFileAtomically(path, "secret", FileMode::userOnly));
  EXPECT_EQ(test::readFile(path), "secret");

  // dacl points into the block that descriptor owns, so only descriptor is freed, and only once
  // the loop is done.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null list would mean full access for everybody, not for nobody.
  ASSERT_NE(dacl, nullptr);
  std::set<std::wstring> granted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored inside the entry, starting at SidStart, so that field's address serves as
    // the PSID.
    granted.insert(sidText(&allowed->SidStart));
  }
  ::LocalFree(descriptor);
  // Nobody else: no Everyone, no Users, no Authenticated Users. (Wine keeps only what the file's
  // Unix mode can hold: the owner and SYSTEM, and Everyone for a plain file; Windows also shows
  // the Administrators' entry.)
  const std::set<std::wstring> mayRead{L"S-1-5-18", L"S-1-5-32-544", currentUser()};
  for (const auto& sid : granted) {
    EXPECT_TRUE(mayRead.contains(sid)) << std::string(sid.begin(), sid.end());
  }
  // An empty list would pass the loop above, so the user's own entry is checked separately.
  EXPECT_TRUE(granted.contains(currentUser()));
  EXPECT_FALSE(std::filesystem::exists(dir / "api.key.tmp"));
}

}  // namespace
}  // namespace tavrin::sys
