// Saving under a full disk: the write itself fails midway, after the temporary file exists.
#include "sys/file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

// The starting account as pkexec names it, for the length of a test.
class StartedBy {
 public:
  explicit StartedBy(const char* uid) { ::setenv("PKEXEC_UID", uid, 1); }
  ~StartedBy() { ::unsetenv("PKEXEC_UID"); }
  StartedBy(const StartedBy&) = delete;
  StartedBy& operator=(const StartedBy&) = delete;
};

TEST(WriteFileAtomically, ASecretIsReadableByItsOwnerOnly) {
  test::TempDir dir;
  auto path = dir / "api.key";
  test::writeFile(path, "an old key, readable by all");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(writeFileAtomically(path, "secret", FileMode::userOnly));
  EXPECT_EQ(test::readFile(path), "secret");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_FALSE(std::filesystem::exists(dir / "api.key.tmp"));
}

TEST(WriteFileAtomically, ASecretBelongsToTheAccountThatStartedTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root is started on someone's behalf";
  test::TempDir dir;
  auto path = dir / "api.key";
  StartedBy nobody("65534");
  ASSERT_TRUE(writeFileAtomically(path, "secret", FileMode::userOnly));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Other files stay root's, the owner-only settings too.
  ASSERT_TRUE(writeFileAtomically(dir / "other", "x"));
  ASSERT_EQ(::stat((dir / "other").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  ASSERT_TRUE(writeFileAtomically(dir / "settings", "x", FileMode::ownerOnly));
  ASSERT_EQ(::stat((dir / "settings").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomically, AProgramIsNeverInPlaceWithoutItsExecuteBits) {
  test::TempDir dir;
  const auto path = dir / "easytier-core";
  const std::string program(64 * 1024, 'p');
  ASSERT_TRUE(writeFileAtomically(path, program, FileMode::executable));
  // A watcher looks at the name all the time the program is replaced again and again, as a
  // crash could freeze the folder at any of these moments.
  std::atomic<bool> writing{true};
  std::atomic<int> notRunnable{0};
  std::jthread watcher([&] {
    while (writing) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 0111) != 0111) ++notRunnable;
    }
  });
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(writeFileAtomically(path, program, FileMode::executable));
  writing = false;
  watcher.join();
  EXPECT_EQ(notRunnable, 0);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0755));
  EXPECT_FALSE(std::filesystem::exists(dir / "easytier-core.tmp"));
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
