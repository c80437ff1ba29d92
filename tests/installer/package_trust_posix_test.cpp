// The core folder as the installer leaves it: only root can change it, whatever it was before.
// A folder that others could write may hold anything they put there, so it loses its files; and
// the start-up clean-up never removes files as root in a folder somebody else could choose.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "installer/package.hpp"
#include "sys/crypto.hpp"
#include "sys/trusted_folder.hpp"
#include "tests/installer/zip_builder.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(PackageTrust, UnpackingMakesTheFolderRootsAloneAndDropsWhatOthersPutThere) {
  test::TempDir dir;
  const auto core = dir / "core";
  fs::create_directory(core);
  test::writeFile(core / "libplanted.so", "planted");
  ASSERT_EQ(::chown(core.c_str(), 65534, 65534), 0);
  fs::permissions(core, fs::perms::all);

  const std::string zip = test::buildZip({{.name = coreProgramName(), .content = "core"},
                                          {.name = cliProgramName(), .content = "cli"}});
  auto unpacked = unpackPackage(sys::bytesOf(zip), core, "v2.6.4");
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_TRUE(sys::isTrustedFolder(core));
  EXPECT_FALSE(fs::exists(core / "libplanted.so"));
  struct stat program {};
  ASSERT_EQ(::stat((core / coreProgramName()).c_str(), &program), 0);
  EXPECT_EQ(program.st_uid, 0u);
  EXPECT_EQ(program.st_mode & 07777, 0755u);
}

TEST(PackageTrust, UnpackingReplacesALinkInTheFoldersPlace) {
  test::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  test::writeFile(dir / "elsewhere" / coreProgramName(), "someone's");
  fs::create_directory_symlink(dir / "elsewhere", dir / "core");
  const std::string zip = test::buildZip({{.name = coreProgramName(), .content = "core"}});
  ASSERT_TRUE(unpackPackage(sys::bytesOf(zip), dir / "core", "v2.6.4"));
  EXPECT_FALSE(fs::is_symlink(dir / "core"));
  EXPECT_EQ(test::readFile(dir / "core" / coreProgramName()), "core");
  EXPECT_EQ(test::readFile(dir / "elsewhere" / coreProgramName()), "someone's");
}

TEST(PackageTrust, TheCleanUpLeavesAFolderOthersCanChangeAlone) {
  test::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  test::writeFile(dir / "elsewhere" / "easytier-web", "x");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  cleanCore(dir / "linked");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "easytier-web"));

  fs::permissions(dir / "elsewhere", fs::perms::all);
  cleanCore(dir / "elsewhere");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "easytier-web"));
}

}  // namespace
}  // namespace tavrin
