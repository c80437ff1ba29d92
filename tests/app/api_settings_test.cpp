/*
 * Posts settings as JSON and compares the reply, the configuration in memory and config.json on
 * disk. Peers, mirrors and the firewall switch are reset when their key is missing, while a blank
 * nickname keeps the old one. A refused request changes nothing, with one exception: the mirrors
 * are judged after the other fields have been taken, so a bad mirror leaves those changed in
 * memory but unsaved. Tests that expect no change therefore copy the configuration or the file's
 * text before they post.
 */
#include <gtest/gtest.h>

#include "config/core_switches.hpp"
#include "config/node_candidates.hpp"
#include "tests/app/app_fixture.hpp"

namespace tavrin {
namespace {

class ApiSettings : public ::testing::Test, protected test::AppFixture {};

TEST_F(ApiSettings, StoresAndSavesTheSettings) {
  // The nickname and the list entries are trimmed, and entries that end up empty are dropped, so
  // two of the three peers vanish.
  auto reply = post(apiSettings, R"({"nickname":"  小明  ","peers":[" tcp://1.2.3.4:11010 ","",)"
                                 R"(" "],"fix_firewall":true,"extra_args":"  --mtu  1300 ",)"
                                 R"("custom_mirrors":[" https://m.example/ ",""],)"
                                 R"("recent_codes":["XXXXXX"],"mirror_mode":"m9","unknown":1})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  // Inside its own initializer the new local already hides the fixture's member of the same name,
  // so this-> is required.
  auto config = this->config.copy();
  EXPECT_EQ(config.nickname, "小明");
  EXPECT_EQ(config.peers, std::vector<std::string>{"tcp://1.2.3.4:11010"});
  EXPECT_TRUE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "  --mtu  1300 ");  // exactly as sent
  EXPECT_EQ(config.customMirrors, std::vector<std::string>{"https://m.example/"});
  EXPECT_TRUE(config.recentCodes.empty());  // not settable here
  // mirror_mode is passed over just like the unknown key: the request still succeeds and the mode
  // keeps its value.
  EXPECT_EQ(config.mirrorMode, "auto");

  // A second store reads the same folder. Comparing the whole configuration shows that the file
  // holds all that memory does.
  ConfigStore reread;
  reread.load(dir.path(), {});
  EXPECT_EQ(reread.copy(), config);
}

TEST_F(ApiSettings, MissingKeysCountAsEmpty) {
  auto reply = post(apiSettings, R"({"nickname":"   "})");
  EXPECT_EQ(reply.status, 200);
  auto config = this->config.copy();
  EXPECT_EQ(config.nickname, "host-pc");    // blanks never replace the nickname
  EXPECT_EQ(config.peers, defaultPeers());  // no peers: the defaults, fresh
  EXPECT_FALSE(config.fixFirewall);         // no key: off
  EXPECT_TRUE(config.customMirrors.empty());
}

TEST_F(ApiSettings, KeepsALongNicknameWhole) {
  // 25 characters are more than the 20 that create and join cut a nickname to. This endpoint does
  // not cut; it refuses a name once it is longer than 32.
  std::string name;
  for (int i = 0; i < 25; ++i) name += "龙";
  post(apiSettings, nlohmann::json{{"nickname", name}}.dump());
  EXPECT_EQ(config.copy().nickname, name);
}

TEST_F(ApiSettings, RefusesWhatItCannotReadAndChangesNothing) {
  const auto before = config.copy();
  struct Case {
    const char* body;
    const char* error;
  };
  // The bodies go from no JSON at all, through JSON that is no object, to fields of the wrong
  // type. The last one is well formed and has a usable nickname, but its peer lacks a scheme: the
  // nickname must not be stored ahead of that refusal.
  const Case cases[] = {
      {"", "格式不对"},
      {"not json", "格式不对"},
      {"[1]", "格式不对"},
      {R"({"nickname":5})", "格式不对"},
      {R"({"peers":"tcp://a:1"})", "格式不对"},
      {R"({"peers":[1]})", "格式不对"},
      {R"({"fix_firewall":"yes"})", "格式不对"},
      {R"({"nickname":"new","peers":["1.2.3.4:11010"]})",
       "节点地址要带协议，比如 tcp://1.2.3.4:11010"},
  };
  for (const auto& c : cases) {
    auto reply = post(apiSettings, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(json(reply)["error"], c.error) << c.body;
    EXPECT_EQ(config.copy(), before) << c.body;
  }
  // Loading writes no file by itself, so one would exist here only if a refused request had been
  // saved.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

// The core runs elevated: settings from the API never become arbitrary options of it, and no
// field or list grows without bound. A refused request changes nothing.
TEST_F(ApiSettings, RefusesWhatTheCoreMustNotGetAndOversizedFields) {
  // Starts from values that differ from the defaults, so that a refused request which reset a
  // field would show in the comparison.
  post(apiSettings, R"({"nickname":"阿强","peers":["tcp://1.2.3.4:11010"],"fix_firewall":true,)"
                    R"("extra_args":"--disable-p2p","custom_mirrors":["https://m.example/"]})");
  const auto before = config.copy();
  const auto saved = savedFile();
  // Numbers the entries from 1, which makes them distinct: the peers get ports 1, 2, 3 and so on,
  // the mirrors different paths.
  auto list = [](std::size_t count, const std::string& prefix) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back(prefix + std::to_string(i + 1));
    return entries;
  };
  struct Case {
    nlohmann::json body;
    std::string error;
  };
  const Case cases[] = {
      {{{"extra_args", "--mtu 1300 -l tcp://0.0.0.0:11010"}},
       "额外内核参数里的「-l」不能用。只能用这些：" + allowedSwitchesText()},
      {{{"extra_args", "--config-file=/tmp/x.toml"}},
       "额外内核参数里的「--config-file=/tmp/x.toml」不能用。只能用这些：" + allowedSwitchesText()},
      {{{"extra_args", "--compression lz4"}},
       "额外内核参数里的「--compression lz4」值不对：--compression 要跟 none 或 zstd"},
      {{{"extra_args", std::string(513, ' ')}}, "额外内核参数太长了，最多 512 个字符"},
      {{{"peers", {"http://n.example/list"}}},
       "节点地址「http://n.example/list」的协议用不了，只能用 tcp、udp、ws、wss、quic 或 wg"},
      {{{"peers", {"tcp://1.2.3.4:1 --listeners=tcp://0.0.0.0:1"}}},
       "节点地址「tcp://1.2.3.4:1 --listeners=tcp://0.0.0.…」里不能有空格、逗号或控制字符"},
      {{{"peers", {"--listeners=tcp://0.0.0.0:1"}}},
       "节点地址「--listeners=tcp://0.0.0.0:1」格式不对，比如 tcp://1.2.3.4:11010"},
      {{{"peers", list(33, "tcp://10.0.0.1:")}}, "节点太多了，最多 32 个"},
      {{{"peers", {"tcp://" + std::string(250, 'n') + ".x:1"}}},
       "节点地址太长了（最多 255 个字符）：「tcp://" + std::string(34, 'n') + "…」"},
      {{{"nickname", std::string(33, 'a')}}, "昵称太长了，最多 32 个字"},
      // Last: a refused mirror list leaves the request's other fields in memory (unsaved).
      {{{"custom_mirrors", list(9, "https://m.example/")}}, "自定义镜像太多了，最多 8 个"},
      {{{"custom_mirrors", {"https://" + std::string(250, 'm') + "/"}}},
       "镜像地址太长了（最多 255 个字符）：「https://" + std::string(32, 'm') + "…」"},
  };
  for (const auto& c : cases) {
    auto reply = post(apiSettings, c.body.dump());
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(json(reply)["error"], c.error) << c.body;
    // A body with just custom_mirrors also resets the peers and the firewall switch, whose keys
    // are missing, before the mirrors are refused. Memory then no longer equals the copy, and a
    // case placed after these would fail the comparison. The file must stay as it was in either
    // case.
    if (!c.body.contains("custom_mirrors")) {
      EXPECT_EQ(config.copy(), before) << c.body;
    }
    EXPECT_EQ(savedFile(), saved) << c.body;
  }
  // At the limits everything is taken.
  std::string name;
  // 32 characters but 96 bytes: the nickname limit counts characters.
  for (int i = 0; i < 32; ++i) name += "龙";
  auto reply = post(apiSettings, nlohmann::json{{"nickname", name},
                                                {"peers", list(32, "tcp://10.0.0.1:")},
                                                {"extra_args", "--mtu 1300 --compression zstd"},
                                                {"custom_mirrors", list(8, "https://m.example/")}}
                                     .dump());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(config.copy().peers.size(), 32u);
}

TEST_F(ApiSettings, ABadMirrorLeavesTheOtherChangesInMemoryUnsaved) {
  post(apiSettings, R"({"custom_mirrors":["https://old.example/"],"fix_firewall":true})");
  // The text is taken after a successful save, so the comparison at the end shows that the refused
  // request did not write the file again.
  auto saved = savedFile();

  // Each field differs from what is stored, and the mirror is the single bad one, so the checks
  // below can tell taken fields from kept ones.
  auto reply = post(apiSettings, R"({"nickname":"新名字","peers":["udp://5.6.7.8:1"],)"
                                 R"("fix_firewall":false,"extra_args":"--disable-p2p",)"
                                 R"("custom_mirrors":["ftp://mirror.example/"]})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json(reply)["error"], "镜像地址要以 https:// 开头");
  auto config = this->config.copy();
  EXPECT_EQ(config.nickname, "新名字");
  EXPECT_EQ(config.peers, std::vector<std::string>{"udp://5.6.7.8:1"});
  EXPECT_FALSE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "--disable-p2p");
  // The mirrors keep their old list while the fields around them are already new. A later
  // successful save would write those too, unless its own request replaced them.
  EXPECT_EQ(config.customMirrors, std::vector<std::string>{"https://old.example/"});
  EXPECT_EQ(savedFile(), saved);
}

}  // namespace
}  // namespace tavrin
