// Room codes are network credentials: the settings file is readable by its owner only, also when
// an older version left it readable by everyone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

TEST(ConfigFileMode, IsReadableByItsOwnerOnly) {
  test::TempDir dir;
  test::writeFile(dir / "config.json", R"({"recent_codes":["ABC234"]})");
  std::filesystem::permissions(dir / "config.json", std::filesystem::perms(0644));
  ConfigStore store;
  store.load(dir.path(), [] { return std::string("pc"); });
  {
    auto config = store.lock();
    config->recentCodes.insert(config->recentCodes.begin(), "XYZ789");
    ASSERT_TRUE(config.save());
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir / "config.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tavrin
