// Saving under a full disk: the write itself fails midway, after the temporary file exists.
#include "sys/file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

TEST(WriteFileAtomically, NeverWritesThroughALinkAtTheTemporaryName) {
  test::TempDir dir;
  test::writeFile(dir / "victim", "precious");
  std::filesystem::create_symlink(dir / "victim", dir / "config.json.tmp");
  ASSERT_TRUE(writeFileAtomically(dir / "config.json", "settings"));
  EXPECT_EQ(test::readFile(dir / "victim"), "precious");
  EXPECT_EQ(test::readFile(dir / "config.json"), "settings");
}

TEST(WriteFileAtomically, ReplacesWholeWithReadablePermissions) {
  test::TempDir dir;
  auto path = dir / "config.json";
  test::writeFile(path, "old content that is longer than the new one");
  ASSERT_TRUE(writeFileAtomically(path, "new"));
  EXPECT_EQ(test::readFile(path), "new");
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

TEST(WriteFileAtomicallyDeathTest, DiskFullMidWriteKeepsTheOldFile) {
  test::TempDir dir;
  auto path = dir / "config.json";
  const std::string old(100, 'o');
  test::writeFile(path, old);
  // In a child process: a file size limit makes write() fail with EFBIG after 4 KiB, as a full
  // disk would.
  auto saveWithFullDisk = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = writeFileAtomically(path, std::string(64 * 1024, 'n'));
    bool oldIntact = test::readFile(path) == old;
    bool noLeftover = !std::filesystem::exists(dir / "config.json.tmp");
    std::_Exit(!result && oldIntact && noLeftover ? 0 : 1);
  };
  EXPECT_EXIT(saveWithFullDisk(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::sys
