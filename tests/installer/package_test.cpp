/*
 * Follows a release package from its file name and digest check to the programs written in the
 * core folder, and then to the clean-up of that folder. The unpacking tests build an archive in
 * memory, unpack it into a fresh temporary folder and compare the folder's names and contents with
 * what is expected. Success of the unpacking and being installed are separate questions here, and
 * several tests check both.
 */
#include "installer/package.hpp"

#include <gtest/gtest.h>

#include <set>

#include "installer/digests.hpp"
#include "sys/crypto.hpp"
#include "sys/path_text.hpp"
#include "tests/installer/zip_builder.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using test::buildZip;
using test::readFile;
using test::TempDir;
using test::ZipItem;

const std::string kCore = coreProgramName();
const std::string kCli = cliProgramName();

// A missing folder gives an empty set instead of an exception, because the error goes into
// `ignored`. The set makes the comparison independent of directory order. Subfolders are listed by
// name but not entered.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.insert(sys::pathToUtf8(entry.path().filename()));
  }
  return names;
}

TEST(AssetName, FollowsTheReleaseNaming) {
  EXPECT_EQ(assetName("windows", "v2.6.4"), "easytier-windows-x86_64-v2.6.4.zip");
  EXPECT_EQ(assetName("linux", "v2.6.4"), "easytier-linux-x86_64-v2.6.4.zip");
}

TEST(ShippedDigests, HoldWellFormedDigestsOfBothReleaseAssets) {
  const auto digests = shippedDigests();
  EXPECT_EQ(digests.size(), 2u);
  for (const char* name :
       {"easytier-windows-x86_64-v2.6.4.zip", "easytier-linux-x86_64-v2.6.4.zip"}) {
    // Stops before the lookup below, which would otherwise dereference the end iterator for a
    // missing name.
    ASSERT_TRUE(digests.contains(name)) << name;
    const std::string& digest = digests.find(name)->second;
    // A SHA-256 digest is 32 bytes, so 64 hex digits; only lowercase ones are accepted.
    EXPECT_EQ(digest.size(), 64u) << name;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
}

TEST(VerifyAsset, AcceptsOnlyAKnownNameWithItsDigest) {
  const std::string data = "package bytes";
  const DigestTable table = {
      {"easytier-linux-x86_64-v2.6.4.zip", sys::toHex(sys::sha256(sys::bytesOf(data)))}};
  EXPECT_TRUE(verifyAsset(table, "easytier-linux-x86_64-v2.6.4.zip", sys::bytesOf(data)));

  // The bytes are the good ones and only the name is unknown, so this shows that a matching digest
  // under another name is not enough.
  auto unknown = verifyAsset(table, "easytier-linux-x86_64-v2.7.0.zip", sys::bytesOf(data));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "不认识 easytier-linux-x86_64-v2.7.0.zip 这个安装包，不敢装");

  std::string flipped = data;
  // Changes one bit, turning the k of "package" into j. The length stays the same, so only the
  // digest can tell the two apart.
  flipped[3] ^= 1;
  auto differs = verifyAsset(table, "easytier-linux-x86_64-v2.6.4.zip", sys::bytesOf(flipped));
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().message,
            "下载到的内核和官方发布的对不上（可能镜像出了问题），已经丢掉了。换个镜像重新下载试试");
}

TEST(Unneeded, IsAPrefixTestIgnoringCase) {
  EXPECT_TRUE(unneeded("easytier-web"));
  EXPECT_TRUE(unneeded("EasyTier-Web-Embed.exe"));
  // One letter short of the prefix, so it does not match; the next name holds the prefix but not
  // at its start.
  EXPECT_FALSE(unneeded("easytier-we"));
  EXPECT_FALSE(unneeded("my-easytier-web"));
  EXPECT_FALSE(unneeded("easytier-core"));
}

// Each test gets its own temporary folder, and the core folder inside it does not exist until
// something creates it.
class UnpackTest : public ::testing::Test {
 protected:
  Result<void> unpack(const std::vector<ZipItem>& items) {
    zip_ = buildZip(items);
    return unpackPackage(sys::bytesOf(zip_), core_, "v2.6.4");
  }

  TempDir dir_;
  // Built from `dir_`, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path core_ = dir_ / "core";
  std::string zip_;
};

TEST_F(UnpackTest, FlattensTheFolderAndWritesRunnablePrograms) {
  // Covers a bare folder entry, both kinds of slash as separator, and deflated as well as stored
  // data. Only the last part of each path survives as the file name.
  auto unpacked = unpack({
      {.name = "easytier-linux-x86_64/", .content = ""},
      {.name = "easytier-linux-x86_64/" + kCore, .content = "core program"},
      {.name = "easytier-linux-x86_64\\" + kCli, .content = "cli program", .deflate = false},
      {.name = "easytier-linux-x86_64/wintun.dll", .content = "driver"},
  });
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(filesIn(core_), (std::set<std::string>{kCore, kCli, "wintun.dll", "VERSION.txt"}));
  EXPECT_EQ(readFile(core_ / kCore), "core program");
  EXPECT_EQ(readFile(core_ / kCli), "cli program");
  EXPECT_EQ(readFile(core_ / "VERSION.txt"), "v2.6.4\n");
  EXPECT_TRUE(coreInstalled(core_));
  using std::filesystem::perms;
  // Checks the execute bit for others, which a file created with ordinary default permissions
  // would lack.
  EXPECT_NE(std::filesystem::status(core_ / kCore).permissions() & perms::others_exec, perms::none);
}

TEST_F(UnpackTest, SkipsWebConsoleAndDotDotNamesAndLetsTheLaterDuplicateWin) {
  // Names are judged after the folders are cut off. "../evil" becomes plain "evil" and is written,
  // while "notes..txt" and ".." still contain two dots and are skipped. A colon also rules a name
  // out, which covers the drive and stream forms.
  auto unpacked = unpack({
      {.name = "a/" + kCore, .content = "first"},
      {.name = "b/" + kCore, .content = "second"},
      {.name = "a/easytier-web", .content = "web"},
      {.name = "a/EasyTier-Web-Embed.exe", .content = "web"},
      {.name = "../evil", .content = "evil"},
      {.name = "a/notes..txt", .content = "dots"},
      {.name = "a/..", .content = "dots"},
      {.name = "a/C:evil.exe", .content = "drive"},
      {.name = "a/" + kCore + ":stream", .content = "stream"},
  });
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  // Flattening keeps a climbing path inside the core folder.
  EXPECT_EQ(filesIn(core_), (std::set<std::string>{kCore, "evil", "VERSION.txt"}));
  EXPECT_EQ(readFile(core_ / kCore), "second");
  // The entry's own path would have led here, one level above the core folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "evil"));
}

TEST_F(UnpackTest, APackageWithoutTheCoreKeepsWhatItWroteAndSaysSo) {
  auto unpacked = unpack({{.name = "pkg/" + kCli, .content = "cli"}});
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().message, "解压完了但没找到 easytier-core，安装包结构可能变了");
  // The files and the version note are written before the missing core is reported, so VERSION.txt
  // alone does not prove a usable install.
  EXPECT_EQ(filesIn(core_), (std::set<std::string>{kCli, "VERSION.txt"}));
  EXPECT_FALSE(coreInstalled(core_));
}

TEST_F(UnpackTest, ACoreWithoutTheCliUnpacksButDoesNotCountAsInstalled) {
  // Unpacking demands only the core program, whereas `coreInstalled` wants the command line
  // program too.
  ASSERT_TRUE(unpack({{.name = "pkg/" + kCore, .content = "core"}}));
  EXPECT_FALSE(coreInstalled(core_));
}

TEST_F(UnpackTest, AnUnreadableArchiveLeavesNoFolderBehind) {
  const std::string garbage = "this is not a zip archive at all";
  // Calls the function directly, since the helper would wrap the text in a valid archive.
  auto unpacked = unpackPackage(sys::bytesOf(garbage), core_, "v2.6.4");
  ASSERT_FALSE(unpacked);
  EXPECT_TRUE(unpacked.error().message.starts_with("压缩包坏了：")) << unpacked.error().message;
  EXPECT_FALSE(std::filesystem::exists(core_));
}

TEST_F(UnpackTest, ReplacesAnExistingProgramWhole) {
  std::filesystem::create_directories(core_);
  // The old file is far longer than the new three bytes, so writing over it without truncating
  // would leave a tail of o's.
  test::writeFile(core_ / kCore, std::string(100'000, 'o'));
  ASSERT_TRUE(unpack({{.name = kCore, .content = "new"}, {.name = kCli, .content = "cli"}}));
  EXPECT_EQ(readFile(core_ / kCore), "new");
}

TEST(CleanCore, RemovesUnneededFilesAndHalfWrittenOnes) {
  TempDir dir;
  test::writeFile(dir / "easytier-web", "x");
  test::writeFile(dir / "EASYTIER-WEB-EMBED.exe", "x");
  test::writeFile(dir / kCore, "core");
  // A replacement cut short by a crash or a power loss leaves its temporary file.
  test::writeFile(dir / (kCore + ".tmp"), "half a core");
  test::writeFile(dir / "VERSION.txt.tmp", "v2");
  // Holds ".tmp" in the middle only; the clean-up must match it at the end of the name.
  test::writeFile(dir / "notes.tmp.txt", "mine");
  // Both folders have names that would be removed if they were files. They must survive, because
  // the clean-up deletes files only.
  std::filesystem::create_directory(dir / "easytier-web-folder");
  std::filesystem::create_directory(dir / "cache.tmp");
  cleanCore(dir.path());
  EXPECT_EQ(filesIn(dir.path()),
            (std::set<std::string>{kCore, "notes.tmp.txt", "easytier-web-folder", "cache.tmp"}));

  cleanCore(dir / "missing");  // nothing to do, nothing thrown
}

}  // namespace
}  // namespace tavrin
