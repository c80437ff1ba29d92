// Programs the elevated program starts must be ones only administrators can change. Under Wine,
// a DACL is what Wine derives from the Unix permissions (and the program's own account stands for
// the Unix owner, root here); granting Everyone a right through the API changes those
// permissions, so refusals can be shown, while the owner and the protected DACL that
// makeTrustedFolder sets are only honoured by Windows itself.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "sys/process.hpp"
#include "sys/trusted_folder.hpp"
#include "sys/trusted_folder_win32.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder "core" made as the installer makes it, holding a copy of the test program.
struct TrustedCopy {
  TrustedCopy() {
    auto made = makeTrustedFolder(folder);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    fs::copy_file(test::childProgram(), program);
  }
  test::TempDir dir;
  fs::path folder = dir / "core";
  fs::path program = folder / "stand-in.exe";
  fs::path trace = dir / "trace";
};

SpawnOptions trustedStart(const fs::path& program, std::vector<std::string> args) {
  auto options = test::programOptions(program, std::move(args));
  options.trustedProgram = true;
  return options;
}

// Gives Everyone full control of the file or folder, on top of what it has.
void letEveryoneChange(const fs::path& path) {
  PSID everyone = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-1-0", &everyone));
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &old, nullptr, &descriptor),
            ERROR_SUCCESS);
  PACL acl = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &entry, old, &acl), ERROR_SUCCESS);
  EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            ERROR_SUCCESS);
  ::LocalFree(acl);
  ::LocalFree(descriptor);
  ::LocalFree(everyone);
}

TEST(TrustedFolderWin32, RightsThatChangeAFileOrFolder) {
  struct Case {
    DWORD mask;
    bool changes;
  };
  for (const Case& c :
       {Case{FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false},
        Case{GENERIC_READ | GENERIC_EXECUTE, false}, Case{SYNCHRONIZE, false},
        Case{FILE_WRITE_DATA, true}, Case{FILE_APPEND_DATA, true}, Case{FILE_DELETE_CHILD, true},
        Case{DELETE, true}, Case{WRITE_DAC, true}, Case{WRITE_OWNER, true},
        Case{FILE_WRITE_ATTRIBUTES, true}, Case{GENERIC_WRITE, true}, Case{GENERIC_ALL, true},
        Case{FILE_ALL_ACCESS, true}}) {
    EXPECT_EQ(win32::grantsChange(c.mask), c.changes) << std::hex << c.mask;
  }
}

TEST(TrustedFolderWin32, RunsWhatAdministratorsPlacedInTheirOwnFolder) {
  TrustedCopy copy;
  EXPECT_TRUE(isTrustedFolder(copy.folder));
  auto ran = runCapture(trustedStart(copy.program, {"write", copy.trace.string(), "ran"}), 30s);
  ASSERT_TRUE(ran) << ran.error().message << " " << ran.error().detail;
  EXPECT_EQ(test::readFile(copy.trace), "ran");
}

TEST(TrustedFolderWin32, RefusesWhatOthersCanChangeAndRunsNothing) {
  for (bool folder : {false, true}) {
    TrustedCopy copy;
    letEveryoneChange(folder ? copy.folder : copy.program);
    auto ran = runCapture(trustedStart(copy.program, {"write", copy.trace.string(), "ran"}), 30s);
    ASSERT_FALSE(ran) << folder;
    EXPECT_EQ(ran.error().message, untrustedProgramText) << folder;
    EXPECT_FALSE(fs::exists(copy.trace)) << folder;
    if (folder) EXPECT_FALSE(isTrustedFolder(copy.folder));
  }
}

// While a start holds the checked program, nobody can write, replace or delete it. (The folder
// is held the same way, which keeps Windows from renaming it; Wine does not check sharing when a
// folder is renamed, so that part is not shown here.)
TEST(TrustedFolderWin32, TheCheckedProgramIsHeldAgainstASwap) {
  TrustedCopy copy;
  auto checked = win32::openTrustedProgram(copy.program);
  ASSERT_TRUE(checked) << checked.error().detail;
  HANDLE writer = ::CreateFileW(copy.program.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  test::writeFile(copy.dir / "other.exe", "MZ");
  EXPECT_FALSE(::MoveFileExW((copy.dir / "other.exe").c_str(), copy.program.c_str(),
                             MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(::DeleteFileW(copy.program.c_str()));
  checked->file.reset();
  checked->folder.reset();
  EXPECT_TRUE(::MoveFileExW((copy.dir / "other.exe").c_str(), copy.program.c_str(),
                            MOVEFILE_REPLACE_EXISTING));
}

// Environment names are compared without regard to case on Windows, so "et_ipv4" is dropped too.
TEST(TrustedFolderWin32, TheDroppedVariablesAreLeftOutInAnyCase) {
  TrustedCopy copy;
  ::SetEnvironmentVariableW(L"et_ipv4", L"10.99.0.5");
  ::SetEnvironmentVariableW(L"RUST_LOG", L"trace");
  auto options =
      trustedStart(copy.program, {"env", "ET_IPV4", "env", "RUST_LOG", "env", "ET_NETWORK_SECRET"});
  options.dropInheritedEnv = {"ET_", "RUST_LOG"};
  options.extraEnv = {{"ET_NETWORK_SECRET", "s3cret"}};
  auto ran = runCapture(options, 30s);
  ::SetEnvironmentVariableW(L"et_ipv4", nullptr);
  ::SetEnvironmentVariableW(L"RUST_LOG", nullptr);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->output, "<unset>\n<unset>\ns3cret\n");
}

}  // namespace
}  // namespace tavrin::sys
