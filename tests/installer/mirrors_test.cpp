/*
 * Checks how typed mirror addresses become table rows, how those rows join the built-in ones, and
 * what the rows look like as JSON. Custom rows are derived from the stored strings, with ids that
 * come from their position in the list. The expected JSON is compared as text, so key order and
 * number format count as well as the values.
 */
#include "installer/mirrors.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

TEST(CustomMirrors, BlankEntriesCountForTheIdsAndPrefixesEndWithASlash) {
  // The blank entry at index 0 makes no row but uses up custom-0, so the next two get custom-1 and
  // custom-2. Names lose the scheme and the closing slash; prefixes keep both.
  auto mirrors = customMirrors({"  ", "http://mirror.example:8080", " https://dl.example/gh/ "});
  ASSERT_EQ(mirrors.size(), 2u);
  EXPECT_EQ(mirrors[0], (Mirror{.id = "custom-1",
                                .name = "mirror.example:8080",
                                .prefix = "http://mirror.example:8080/",
                                .custom = true}));
  EXPECT_EQ(mirrors[1], (Mirror{.id = "custom-2",
                                .name = "dl.example/gh",
                                .prefix = "https://dl.example/gh/",
                                .custom = true}));
  // Typed without a scheme (only a hand-edited file can hold that): listed as typed.
  EXPECT_EQ(customMirrors({"mirror.example"})[0].prefix, "mirror.example/");
}

TEST(AllMirrors, BuiltInRowsFirstThenTheCustomOnesInStoredOrder) {
  test::TempDir dir;
  ConfigStore config;
  config.load(dir.path(), [] { return std::string("pc"); });
  // b is stored before a, so sorting the custom rows would break the name check at index 6.
  config.lock()->customMirrors = {"https://b.example/", "https://a.example/"};
  auto mirrors = allMirrors(builtinMirrors(), config);
  // Six built-in rows plus two custom ones. This must stop the test on a mismatch, because the
  // loop below indexes an array of eight ids by the mirror count.
  ASSERT_EQ(mirrors.size(), 8u);
  const char* ids[] = {"github", "ghfast", "gp-cdn",   "gp-eo",
                       "gp-hk",  "gp-v6",  "custom-0", "custom-1"};
  for (std::size_t i = 0; i < mirrors.size(); ++i) EXPECT_EQ(mirrors[i].id, ids[i]);
  EXPECT_EQ(mirrors[0].prefix, "");
  EXPECT_EQ(mirrors[6].name, "b.example");
}

TEST(BuiltinMirrors, ProxyPrefixesAreHttpsHostsEndingInASlash) {
  for (const auto& mirror : builtinMirrors()) {
    // The direct row has an empty prefix and would fail each check below.
    if (mirror.id == "github") continue;
    EXPECT_TRUE(mirror.prefix.starts_with("https://")) << mirror.id;
    EXPECT_TRUE(mirror.prefix.ends_with("/")) << mirror.id;
    EXPECT_EQ(mirror.prefix.find('/', 8), mirror.prefix.size() - 1) << mirror.id;
  }
}

TEST(AssetUrl, PointsAtTheReleaseDownload) {
  EXPECT_EQ(assetURL("v2.6.4", "easytier-windows-x86_64-v2.6.4.zip"),
            "https://github.com/EasyTier/EasyTier/releases/download/v2.6.4/"
            "easytier-windows-x86_64-v2.6.4.zip");
}

TEST(MirrorsJson, LeavesOutWhatIsNotThere) {
  // One row without a probe, one with a good probe and one with a failed probe. The output drops a
  // false `custom`, an absent probe and an empty `err`, but keeps zero `ms` and `kbps`. The `at`
  // time is set here and appears nowhere in the JSON.
  std::vector<MirrorView> views = {
      {.mirror = {.id = "github", .name = "GitHub 直连", .prefix = ""}},
      {.mirror = {.id = "custom-0", .name = "x", .prefix = "https://x/", .custom = true},
       .probe = Probe{.state = "ok", .ms = 12, .kbps = 20480, .at = 5}},
      {.mirror = {.id = "m", .name = "m", .prefix = "https://m/"},
       .probe = Probe{.state = "fail", .err = "超时", .at = 5}},
  };
  EXPECT_EQ(mirrorsJson(views).dump(),
            R"([{"id":"github","name":"GitHub 直连","prefix":""},)"
            R"({"id":"custom-0","name":"x","prefix":"https://x/","custom":true,)"
            R"("probe":{"state":"ok","ms":12,"kbps":20480.0}},)"
            R"({"id":"m","name":"m","prefix":"https://m/",)"
            R"("probe":{"state":"fail","ms":0,"kbps":0.0,"err":"超时"}}])");
}

}  // namespace
}  // namespace tavrin
