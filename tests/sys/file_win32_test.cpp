#include <windows.h>

#include <gtest/gtest.h>

#include "sys/file.hpp"
#include "sys/path_text.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

// An open handle that shares nothing, as a running program or a scanner holds its file.
class LockedFile {
 public:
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
  EXPECT_EQ(test::readFile(path), "running program");
  EXPECT_FALSE(std::filesystem::exists(dir / "easytier-core.exe.tmp"));
}

}  // namespace
}  // namespace tavrin::sys
