// Programs the elevated program starts must be ones only root can change: root's own, in a
// folder of root's own, neither writable by group or others nor reached through a link. The
// tests run as root, so their own folders qualify and the cases below take that away one way at
// a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "sys/process.hpp"
#include "sys/trusted_folder.hpp"
#include "sys/trusted_folder_posix.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::sys {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

void chmodOrFail(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }
void chownOrFail(const fs::path& path, uid_t owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// A folder "core" that root made only root can change, holding a copy of the test program.
struct TrustedCopy {
  TrustedCopy() {
    EXPECT_TRUE(makeTrustedFolder(folder));
    fs::copy_file(test::childProgram(), program);
    chmodOrFail(program, 0755);
  }
  test::TempDir dir;
  fs::path folder = dir / "core";
  fs::path program = folder / "stand-in";
  fs::path trace = dir / "trace";
};

SpawnOptions trustedStart(const fs::path& program, std::vector<std::string> args) {
  auto options = test::programOptions(program, std::move(args));
  options.trustedProgram = true;
  return options;
}

struct RefusalCase {
  const char* name;
  std::function<fs::path(TrustedCopy&)> spoil;  // returns the program path to start
  const char* detail;                           // part of the error's detail
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class TrustedStartRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TrustedStartRefusal, NothingRuns) {
  TrustedCopy copy;
  const auto program = GetParam().spoil(copy);
  auto started = runCapture(trustedStart(program, {"write", copy.trace.string(), "ran"}), 10s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, untrustedProgramText);
  EXPECT_NE(started.error().detail.find(GetParam().detail), std::string::npos)
      << started.error().detail;
  EXPECT_FALSE(fs::exists(copy.trace));
}

INSTANTIATE_TEST_SUITE_P(Spoiled, TrustedStartRefusal,
                         testing::Values(RefusalCase{"ProgramWritableByOthers",
                                                     [](TrustedCopy& c) {
                                                       chmodOrFail(c.program, 0757);
                                                       return c.program;
                                                     },
                                                     "program owner 0, mode 0757"},
                                         RefusalCase{"ProgramWritableByGroup",
                                                     [](TrustedCopy& c) {
                                                       chmodOrFail(c.program, 0775);
                                                       return c.program;
                                                     },
                                                     "mode 0775"},
                                         RefusalCase{"ProgramOfAnotherAccount",
                                                     [](TrustedCopy& c) {
                                                       chownOrFail(c.program, kNobody);
                                                       return c.program;
                                                     },
                                                     "program owner 65534"},
                                         RefusalCase{"FolderWritableByOthers",
                                                     [](TrustedCopy& c) {
                                                       chmodOrFail(c.folder, 0777);
                                                       return c.program;
                                                     },
                                                     "folder owner 0, mode 0777"},
                                         RefusalCase{"FolderOfAnotherAccount",
                                                     [](TrustedCopy& c) {
                                                       chownOrFail(c.folder, kNobody);
                                                       return c.program;
                                                     },
                                                     "folder owner 65534"},
                                         RefusalCase{"FolderIsALink",
                                                     [](TrustedCopy& c) {
                                                       fs::create_directory_symlink(c.folder,
                                                                                    c.dir / "link");
                                                       return c.dir / "link" / "stand-in";
                                                     },
                                                     "the folder is a link"},
                                         RefusalCase{"ProgramIsALink",
                                                     [](TrustedCopy& c) {
                                                       fs::create_symlink(test::childProgram(),
                                                                          c.folder / "link");
                                                       return c.folder / "link";
                                                     },
                                                     "the program is a link"}),
                         [](const auto& info) { return info.param.name; });

TEST(TrustedStart, RunsWhatRootPlacedInItsOwnFolderThere) {
  TrustedCopy copy;
  auto options = trustedStart(copy.program, {"cwd", "write", copy.trace.string(), "ran"});
  options.workingDir = copy.folder;
  auto ran = runCapture(options, 10s);
  ASSERT_TRUE(ran) << ran.error().message << " " << ran.error().detail;
  EXPECT_TRUE(fs::equivalent(ran->output.substr(0, ran->output.find('\n')), copy.folder));
  EXPECT_EQ(test::readFile(copy.trace), "ran");

  // A program that is missing or cannot be run says so in the system's words.
  auto missing = runCapture(trustedStart(copy.folder / "missing", {}), 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  chmodOrFail(copy.program, 0644);
  auto notRunnable = runCapture(trustedStart(copy.program, {}), 10s);
  ASSERT_FALSE(notRunnable);
  EXPECT_EQ(notRunnable.error().message, "Permission denied");
}

// The file checked is the file that runs: once opened and checked, renaming another program over
// its name changes nothing about what the held descriptor starts.
TEST(TrustedStart, HoldsTheCheckedFileAgainstASwap) {
  TrustedCopy copy;
  auto checked = posix::openTrustedProgram(copy.program);
  ASSERT_TRUE(checked) << checked.error().detail;
  struct stat before {};
  ASSERT_EQ(::stat(copy.program.c_str(), &before), 0);
  test::writeFile(copy.folder / "other", "#!/bin/sh\ntouch '" + copy.trace.string() + "'\n");
  fs::rename(copy.folder / "other", copy.program);
  struct stat held {};
  ASSERT_EQ(::fstat(checked->file.get(), &held), 0);
  EXPECT_EQ(held.st_ino, before.st_ino);
  EXPECT_EQ(held.st_size, before.st_size);
}

TEST(TrustedStart, LeavesOutTheDroppedVariablesButAddsTheExtraOnes) {
  TrustedCopy copy;
  ::setenv("ET_IPV4", "10.99.0.5", 1);
  ::setenv("RUST_LOG", "trace", 1);
  ::setenv("TAVRIN_TEST_KEPT", "kept", 1);
  auto options = trustedStart(copy.program, {"env", "ET_IPV4", "env", "RUST_LOG", "env",
                                             "ET_NETWORK_SECRET", "env", "TAVRIN_TEST_KEPT"});
  options.dropInheritedEnv = {"ET_", "RUST_LOG"};
  options.extraEnv = {{"ET_NETWORK_SECRET", "s3cret"}};
  auto ran = runCapture(options, 10s);
  ::unsetenv("ET_IPV4");
  ::unsetenv("RUST_LOG");
  ::unsetenv("TAVRIN_TEST_KEPT");
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->output, "<unset>\n<unset>\ns3cret\nkept\n");
}

TEST(TrustedFolder, OnlyARealFolderOfRootsNobodyElseCanWrite) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // returns the folder to judge
    bool trusted;
  };
  const Case cases[] = {
      {"root's, 0755", [](const fs::path& f) { return f; }, true},
      {"root's, 0700",
       [](const fs::path& f) {
         chmodOrFail(f, 0700);
         return f;
       },
       true},
      {"group may write",
       [](const fs::path& f) {
         chmodOrFail(f, 0775);
         return f;
       },
       false},
      {"others may write",
       [](const fs::path& f) {
         chmodOrFail(f, 0757);
         return f;
       },
       false},
      {"another account's",
       [](const fs::path& f) {
         chownOrFail(f, kNobody);
         return f;
       },
       false},
      {"a link to root's",
       [](const fs::path& f) {
         fs::create_directory_symlink(f, f.parent_path() / "link");
         return f.parent_path() / "link";
       },
       false},
      {"missing", [](const fs::path& f) { return f / "missing"; }, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto folder = dir / "folder";
    fs::create_directory(folder);
    chmodOrFail(folder, 0755);
    EXPECT_EQ(isTrustedFolder(c.make(folder)), c.trusted) << c.name;
  }
}

TEST(TrustedFolder, IsMadeWithItsParents) {
  test::TempDir dir;
  const auto folder = dir / "a" / "b" / "core";
  ::umask(0);  // a loose umask must not leave the folder writable by others
  auto made = makeTrustedFolder(folder);
  ::umask(022);
  ASSERT_TRUE(made) << made.error().message;
  struct stat status {};
  ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(isTrustedFolder(folder));
}

// Taking over a folder that anyone could write: its files may be anyone's and go; what root had
// made trusted before keeps its files.
TEST(TrustedFolder, TakingOverAFolderOthersCouldChangeEmptiesIt) {
  test::TempDir dir;
  const auto folder = dir / "core";
  fs::create_directories(folder / "sub");
  test::writeFile(folder / "planted.so", "x");
  chownOrFail(folder, kNobody);
  chmodOrFail(folder, 0777);
  ASSERT_TRUE(makeTrustedFolder(folder));
  EXPECT_TRUE(isTrustedFolder(folder));
  EXPECT_FALSE(fs::exists(folder / "planted.so"));
  EXPECT_TRUE(fs::is_directory(folder / "sub"));

  test::writeFile(folder / "kept", "x");
  ASSERT_TRUE(makeTrustedFolder(folder));
  EXPECT_TRUE(fs::exists(folder / "kept"));
}

TEST(TrustedFolder, ALinkInItsPlaceIsReplacedAndItsTargetLeftAlone) {
  test::TempDir dir;
  const auto elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  chmodOrFail(elsewhere, 0777);
  test::writeFile(elsewhere / "file", "x");
  fs::create_directory_symlink(elsewhere, dir / "core");
  ASSERT_TRUE(makeTrustedFolder(dir / "core"));
  EXPECT_FALSE(fs::is_symlink(dir / "core"));
  EXPECT_TRUE(isTrustedFolder(dir / "core"));
  EXPECT_TRUE(fs::exists(elsewhere / "file"));
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms::all);
}

}  // namespace
}  // namespace tavrin::sys
