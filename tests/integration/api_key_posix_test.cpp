// The key is the player's: started through pkexec or sudo, the program (root) gives api.key to the
// account that asked, and to no one else. The settings stay root's and are closed to others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/program_fixture.hpp"

namespace tavrin {
namespace {

struct stat statOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(ApiKeyFile, BelongsToTheAccountThatStartedTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root is started on someone's behalf";
  test::TempDir folder;
  test::RunningProgram program(folder.path(), {{"PKEXEC_UID", "65534"}});
  ASSERT_TRUE(program.waitUntilServing()) << program.output();
  const auto api = program.api();
  ASSERT_EQ(api.key().size(), 64u);

  auto key = statOf(folder / "api.key");
  EXPECT_EQ(key.st_uid, 65534u);
  EXPECT_EQ(key.st_mode & 07777, 0600u);

  ASSERT_EQ(api.post("/api/settings", R"({"nickname":"阿强"})").status, 200);
  auto settings = statOf(folder / "config.json");
  EXPECT_EQ(settings.st_uid, 0u);
  EXPECT_EQ(settings.st_mode & 07777, 0600u);

  EXPECT_EQ(api.post("/api/quit").status, 200);
  EXPECT_TRUE(program.wait()) << program.output();
}

}  // namespace
}  // namespace tavrin
