#include <gtest/gtest.h>

#include "config/node_candidates.hpp"
#include "tests/app/app_fixture.hpp"

namespace tavrin {
namespace {

class ApiSettings : public ::testing::Test, protected test::AppFixture {};

TEST_F(ApiSettings, StoresAndSavesTheSettings) {
  auto reply = post(apiSettings, R"({"nickname":"  小明  ","peers":[" tcp://1.2.3.4:11010 ","",)"
                                 R"(" "],"fix_firewall":true,"extra_args":"  --a  b ",)"
                                 R"("custom_mirrors":[" https://m.example/ ",""],)"
                                 R"("recent_codes":["XXXXXX"],"mirror_mode":"m9","unknown":1})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  auto config = this->config.copy();
  EXPECT_EQ(config.nickname, "小明");
  EXPECT_EQ(config.peers, std::vector<std::string>{"tcp://1.2.3.4:11010"});
  EXPECT_TRUE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "  --a  b ");  // exactly as sent
  EXPECT_EQ(config.customMirrors, std::vector<std::string>{"https://m.example/"});
  EXPECT_TRUE(config.recentCodes.empty());  // not settable here
  EXPECT_EQ(config.mirrorMode, "auto");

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
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(ApiSettings, ABadMirrorLeavesTheOtherChangesInMemoryUnsaved) {
  post(apiSettings, R"({"custom_mirrors":["https://old.example/"],"fix_firewall":true})");
  auto saved = savedFile();

  auto reply = post(apiSettings, R"({"nickname":"新名字","peers":["udp://5.6.7.8:1"],)"
                                 R"("fix_firewall":false,"extra_args":"-x",)"
                                 R"("custom_mirrors":["ftp://mirror.example/"]})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json(reply)["error"], "镜像地址要以 https:// 开头");
  auto config = this->config.copy();
  EXPECT_EQ(config.nickname, "新名字");
  EXPECT_EQ(config.peers, std::vector<std::string>{"udp://5.6.7.8:1"});
  EXPECT_FALSE(config.fixFirewall);
  EXPECT_EQ(config.extraArgs, "-x");
  EXPECT_EQ(config.customMirrors, std::vector<std::string>{"https://old.example/"});
  EXPECT_EQ(savedFile(), saved);
}

}  // namespace
}  // namespace tavrin
