/*
 * Tests how config.json turns into a Config and how changes get back to disk, using real files in
 * a temporary folder. The reading tests write some text, load it through a ConfigStore and compare
 * the fields with the expected values or defaults. The saving tests load first, which gives the
 * store its folder, then change the Config through the guard from lock(), call save() on that
 * guard and read the file again. Tests that run through a table of contents load each one into a
 * fresh store, so nothing carries over between cases.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include "config/node_candidates.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// GoogleTest builds a new fixture object for each test, so no test sees another's folder or store.
// The store is declared after the folder and is therefore destroyed before it.
class ConfigFile : public ::testing::Test {
 protected:
  // A null pointer leaves the folder without a config.json, which is a different case from an
  // empty string: that one writes a file of zero bytes.
  Config load(const std::string* fileContent) {
    if (fileContent) writeFile(dir / "config.json", *fileContent);
    store.load(dir.path(), [] { return std::string("gaming-pc"); });
    return store.copy();
  }
  // Takes string literals and std::string values. A plain nullptr still goes to the pointer
  // overload, because converting it to a pointer ranks above building a std::string.
  Config load(const std::string& fileContent) { return load(&fileContent); }

  TempDir dir;
  ConfigStore store;
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
  auto config = load(nullptr);
  EXPECT_EQ(config.nickname, "gaming-pc");
  EXPECT_EQ(config.peers, defaultPeers());
  EXPECT_TRUE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "");
  EXPECT_TRUE(config.recentCodes.empty());
  EXPECT_EQ(config.mirrorMode, "auto");
  EXPECT_TRUE(config.customMirrors.empty());
  // Loading alone must not create the file; the defaults exist in memory until something calls
  // save().
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(ConfigFile, BrokenFilesFallBackToDefaults) {
  // Half of this text ends inside the extra_args key. The nickname, the peers and the false
  // fix_firewall are complete before the cut, yet the loop expects defaults for all three: a file
  // that does not parse is dropped as a whole, not used up to the error.
  const std::string full =
      R"({"nickname":"小明","peers":["tcp://10.0.0.1:11010"],"fix_firewall":false,)"
      R"("extra_args":"--x","recent_codes":["ABC234"],"mirror_mode":"m1","custom_mirrors":null})";
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"cut off in the middle", full.substr(0, full.size() / 2)},
      {"not JSON", "nickname = bob"},
      {"an array", "[1,2]"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    ConfigStore fresh;
    writeFile(dir / "config.json", c.content);
    fresh.load(dir.path(), [] { return std::string("gaming-pc"); });
    auto config = fresh.copy();
    EXPECT_EQ(config.nickname, "gaming-pc") << c.name;
    EXPECT_EQ(config.peers, defaultPeers()) << c.name;
    EXPECT_TRUE(config.fixFirewall) << c.name;
  }
  // The uncut text loads properly, so the defaults above come from the damage and not from the
  // keys or values.
  auto config = load(full);
  EXPECT_EQ(config.nickname, "小明");
  EXPECT_FALSE(config.fixFirewall);
  EXPECT_EQ(config.mirrorMode, "m1");
}

// Seven codes go in and the first five stay in file order; F and G at the end are dropped.
TEST_F(ConfigFile, KeepsNoMoreRecentCodesThanARoomStartWould) {
  auto config = load(R"({"recent_codes":["A","B","C","D","E","F","G"]})");
  EXPECT_EQ(config.recentCodes, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(ConfigFile, WrongTypedKeysKeepTheirDefaultsAndTheRestIsTaken) {
  // Each key is judged by itself. A number for a string or a string for a list falls back to the
  // default, and so do a list holding only numbers and an empty mirror_mode, although their outer
  // types are right. The unknown key "other" does no harm to the valid extra_args and
  // custom_mirrors.
  auto config =
      load(R"({"nickname":42,"peers":"tcp://x:1","fix_firewall":"no","extra_args":"--a b",)"
           R"("recent_codes":[1,2],"mirror_mode":"","custom_mirrors":["https://m/"],"other":1})");
  EXPECT_EQ(config.nickname, "gaming-pc");
  EXPECT_EQ(config.peers, defaultPeers());
  EXPECT_TRUE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "--a b");
  EXPECT_TRUE(config.recentCodes.empty());
  EXPECT_EQ(config.mirrorMode, "auto");
  EXPECT_EQ(config.customMirrors, std::vector<std::string>{"https://m/"});
}

// Only a list equal to a former default, in entries, count and order, is replaced. Any difference
// marks it as the player's own, and it is kept as it stands.
TEST_F(ConfigFile, OldDefaultPeerListsMoveToTodaysDefaults) {
  auto old = std::vector<std::string>{"tcp://public.easytier.top:11010",
                                      "udp://public.easytier.top:11010"};
  auto withExtra = old;
  withExtra.push_back("tcp://my.server:11010");
  auto reordered = std::vector<std::string>{old[1], old[0]};
  // The lists earlier versions shipped, placeholder rows and all.
  const std::vector<std::string> seventeen{
      "wss://relay.tavrin.invalid/",        "tcp://aliyun.tavrin.invalid:51010",
      "udp://aliyun.tavrin.invalid:51010",  "ws://aliyun.tavrin.invalid:51011/",
      "tcp://public.easytier.top:11010",    "udp://public.easytier.top:11010",
      "ws://public.easytier.top:11011/",    "wss://public.easytier.top:11012/",
      "tcp://shanghai.tavrin.invalid:7910", "udp://shanghai.tavrin.invalid:7910",
      "ws://shanghai.tavrin.invalid:7911/", "wss://shanghai.tavrin.invalid:7912/",
      "wss://cloudflare.tavrin.invalid/",   "tcp://us-a.tavrin.invalid:11010",
      "wss://us-a.tavrin.invalid:11011/",   "tcp://public.kkrainbow.top:11010",
      "udp://public.kkrainbow.top:11010"};
  // Skips the first row only, so this is the longer list without its wss relay entry and in the
  // same order.
  const std::vector<std::string> sixteen(seventeen.begin() + 1, seventeen.end());
  const std::vector<std::string> withPlaceholders{
      "tcp://aliyun.tavrin.invalid:51010",  "udp://aliyun.tavrin.invalid:51010",
      "tcp://shanghai.tavrin.invalid:7910", "udp://shanghai.tavrin.invalid:7910",
      "tcp://public.easytier.top:11010",    "udp://public.easytier.top:11010"};
  // The player's own list naming a row the table no longer has: still just an address to use.
  const std::vector<std::string> edited{"tcp://shanghai.tavrin.invalid:7910",
                                        "tcp://my.server:11010"};

  struct Case {
    const char* name;
    std::vector<std::string> peers;
    bool migrated;
  };
  const Case cases[] = {
      {"an old default exactly", old, true},
      {"the seventeen-entry old default", seventeen, true},
      {"the sixteen-entry old default", sixteen, true},
      {"an old default with placeholder rows", withPlaceholders, true},
      {"an old default with one more entry", withExtra, false},
      {"an old default reordered", reordered, false},
      {"an edited list with a removed row", edited, false},
      {"empty list", {}, true},
  };
  for (const auto& c : cases) {
    ConfigStore fresh;
    // For the empty case this writes "peers": [], so the key is present with no entries, and the
    // defaults still take its place.
    writeFile(dir / "config.json", nlohmann::json{{"peers", c.peers}, {"nickname", "n"}}.dump());
    fresh.load(dir.path(), {});
    EXPECT_EQ(fresh.copy().peers, c.migrated ? defaultPeers() : c.peers) << c.name;
  }
  // Otherwise moving an old list to the defaults would bring placeholder rows back.
  for (const auto& peer : defaultPeers()) {
    EXPECT_EQ(peer.find(".invalid"), std::string::npos) << peer;
  }
}

TEST_F(ConfigFile, SavesSevenKeysInFieldOrderAndReadsThemBack) {
  load(nullptr);
  {
    auto config = store.lock();
    config->nickname = "<Tom & Jerry>";
    config->recentCodes = {"ABC234"};
    ASSERT_TRUE(config.save());
  }
  auto text = readFile(dir / "config.json");
  auto firstPeer = defaultPeers().front();
  EXPECT_EQ(text.substr(0, text.find("\"peers\"")),
            "{\n  \"nickname\": \"\\u003cTom \\u0026 Jerry\\u003e\",\n  ");
  // An empty mirror list is written as null; the comparison at the end shows that null reads back
  // as an empty list.
  EXPECT_NE(text.find("\"fix_firewall\": true,\n  \"extra_args\": \"\",\n  \"recent_codes\": [\n"
                      "    \"ABC234\"\n  ],\n  \"mirror_mode\": \"auto\",\n"
                      "  \"custom_mirrors\": null\n}"),
            std::string::npos)
      << text;
  EXPECT_FALSE(text.ends_with("\n"));

  ConfigStore reread;
  reread.load(dir.path(), {});
  EXPECT_EQ(reread.copy(), store.copy());
}

TEST_F(ConfigFile, FailedSaveLeavesTheOldFileWhole) {
  // The first save puts a good file in place, so there is content to compare after the second one
  // fails.
  load(nullptr);
  {
    auto config = store.lock();
    config->nickname = "first";
    ASSERT_TRUE(config.save());
  }
  auto before = readFile(dir / "config.json");
  // The temporary file beside config.json cannot be created: the write fails before the rename.
  std::filesystem::create_directory(dir / "config.json.tmp");
  {
    auto config = store.lock();
    config->nickname = "second";
    EXPECT_FALSE(config.save());
  }
  EXPECT_EQ(readFile(dir / "config.json"), before);
  EXPECT_EQ(store.copy().nickname, "second");  // memory keeps the new value for a later save
}

}  // namespace
}  // namespace tavrin
