/*
 * Exercises the endpoints for creating, joining and leaving a room, for checking and adopting
 * nodes, and for the status reply. Requests go straight to the handlers, and the tests then
 * compare the reply with the state of the core and the configuration. The fixture puts a fake core
 * in place first, since creating a room and checking nodes are refused without one. Node checks go
 * on after their reply, so a test that needs the outcome waits for the run to end.
 */
#include <gtest/gtest.h>

#include "config/room_code.hpp"
#include "core/easytier_command.hpp"
#include "tests/app/app_fixture.hpp"
#include "sys/clock.hpp"
#include "tests/support/easytier_fakes.hpp"

namespace tavrin {
namespace {

class ApiRoom : public ::testing::Test, protected test::AppFixture {
 protected:
  ApiRoom() {
    test::installFakeCore(dir / "core");
    config.lock()->peers = {"udp://127.0.0.1:9"};  // no name lookups for the public nodes
  }
  // The remembered room codes, latest first.
  std::vector<std::string> recent() { return config.copy().recentCodes; }
};

TEST_F(ApiRoom, CreateStartsARoomAndRemembersItsCode) {
  auto reply = post(apiCreate, "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto code = json(reply)["code"].get<std::string>();
  EXPECT_TRUE(validCode(code));
  EXPECT_TRUE(core.running());
  EXPECT_TRUE(core.view(0).isHost);
  EXPECT_EQ(config.copy().nickname, "host-pc");  // an empty request keeps the nickname
  EXPECT_EQ(recent(), std::vector<std::string>{code});
  EXPECT_NE(savedFile().find(code), std::string::npos);

  // The code is well formed, so the refusal comes from the room that is already open.
  auto second = post(apiJoin, R"({"code":"ABC234"})");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(json(second)["error"], "已经在房间里了，先退出再进别的");

  EXPECT_EQ(post(apiLeave, "").body, "{\"ok\":true}\n");
  EXPECT_FALSE(core.running());
  EXPECT_EQ(post(apiLeave, "").body, "{\"ok\":true}\n");  // also without a room
}

// The character used takes three bytes in UTF-8, so 25 of them are 75 bytes and the expected name
// is 20 * 3 = 60 bytes: the limit counts characters, and none is split.
TEST_F(ApiRoom, NicknamesAreTrimmedAndCut) {
  std::string long25;
  for (int i = 0; i < 25; ++i) long25 += "龙";
  post(apiCreate, nlohmann::json{{"nickname", "  " + long25 + " "}}.dump());
  EXPECT_EQ(config.copy().nickname, long25.substr(0, 20 * 3));
  post(apiLeave, "");
  // A blank nickname leaves the stored one alone. The bad code does not hide this, because names
  // are handled before codes.
  post(apiJoin, R"({"code":"bad","nickname":"   "})");
  EXPECT_EQ(config.copy().nickname, long25.substr(0, 20 * 3));
}

TEST_F(ApiRoom, JoinNormalizesValidatesAndKeepsFiveRecentCodes) {
  // Six characters long, so the right length alone does not make a code valid.
  auto refused = post(apiJoin, R"({"code":"ABCO34","nickname":"小红"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json(refused)["error"], "房间码是 6 位字母数字，再核对一下");
  EXPECT_FALSE(core.running());
  EXPECT_EQ(config.copy().nickname, "小红");  // the name is taken before the code is checked

  // After the first six joins the list is FFF, EEE, DDD, CCC, BBB, with AAA pushed out. Joining
  // BBB again moves it to the front instead of adding a second entry, and the FFF join below does
  // the same, which gives the order expected at the end.
  for (const char* typed :
       {"aaa-222", "BBB222", "CCC222", "DDD222", "EEE222", "FFF222", " bbb 222 "}) {
    auto reply = post(apiJoin, nlohmann::json{{"code", typed}}.dump());
    ASSERT_EQ(reply.status, 200) << typed << reply.body;
    // Needed before the next round, since joining while in a room is refused.
    post(apiLeave, "");
  }
  EXPECT_EQ(json(post(apiJoin, R"({"code":"fff-222"})"))["code"], "FFF222");
  EXPECT_EQ(recent(), (std::vector<std::string>{"FFF222", "BBB222", "EEE222", "DDD222", "CCC222"}));
}

TEST_F(ApiRoom, NodesCanBeCheckedAndTheWorkingOnesAdopted) {
  // No check has run yet, so there are no results to adopt and the stored peers must stay.
  auto none = post(apiNodesUse, "");
  EXPECT_EQ(json(none)["error"], "体检里没有能用的节点，先别改");

  test::FakeNode node;
  // One address expected to fail and one fake node that answers, so that adopting has something to
  // leave out.
  auto started =
      post(apiNodesCheck, nlohmann::json{{"uris", {"tcp://127.0.0.1:1", node.uri()}}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(json(post(apiNodesCheck, ""))["error"], "正在体检，等一下");
  // The check runs in the background; adopting before it ends could miss the node's result.
  ASSERT_TRUE(test::waitFor([&] { return !core.nodes().running(); }));

  auto used = post(apiNodesUse, "");
  ASSERT_EQ(used.status, 200) << used.body;
  EXPECT_EQ(used.body, "{\"ok\":true,\"peers\":[\"" + node.uri() + "\"]}\n");
  EXPECT_EQ(config.copy().peers, std::vector<std::string>{node.uri()});
  EXPECT_NE(savedFile().find(node.uri()), std::string::npos);
}

TEST_F(ApiRoom, NodeCheckListsAreCheckedAndCapped) {
  // 65 well-formed addresses, one over the limit, so the count alone is at fault.
  std::vector<std::string> many;
  for (int port = 1; port <= 65; ++port) many.push_back("tcp://127.0.0.1:" + std::to_string(port));
  struct Case {
    nlohmann::json uris;
    std::string error;
  };
  const Case cases[] = {
      {many, "一次最多体检 64 个节点"},
      {{"tcp://127.0.0.1:1", "-ltcp://0.0.0.0:1"},
       "节点地址「-ltcp://0.0.0.0:1」格式不对，比如 tcp://1.2.3.4:11010"},
      {{"http://n.example/"},
       "节点地址「http://n.example/」的协议用不了，只能用 tcp、udp、ws、wss、quic 或 wg"},
      {{"tcp://127.0.0.1:1,udp://127.0.0.1:2"},
       "节点地址「tcp://127.0.0.1:1,udp://127.0.0.1:2」里不能有空格、逗号或控制字符"},
  };
  for (const auto& c : cases) {
    auto reply = post(apiNodesCheck, nlohmann::json{{"uris", c.uris}}.dump());
    EXPECT_EQ(reply.status, 400) << c.uris;
    EXPECT_EQ(json(reply)["error"], c.error) << c.uris;
    // A refused list must neither start a run nor leave rows behind.
    EXPECT_FALSE(core.nodes().running());
    EXPECT_TRUE(core.nodes().results().empty());
  }
  // Down to 64, exactly the limit. The rows are counted without waiting, so they must exist as
  // soon as the reply is given.
  many.pop_back();
  ASSERT_EQ(post(apiNodesCheck, nlohmann::json{{"uris", many}}.dump()).status, 200);
  EXPECT_EQ(core.nodes().results().size(), 64u);
}

TEST_F(ApiRoom, AnEmptyNodeCheckTestsCandidatesThenOwnPeers) {
  // A stored peer that no core may be given is not tested either.
  config.lock()->peers = {"http://evil.example/", "tcp://mine.invalid:1", defaultPeers()[3]};
  ASSERT_EQ(post(apiNodesCheck, "{}").status, 200);
  auto rows = core.nodes().results();
  ASSERT_EQ(rows.size(), defaultPeers().size() + 1);
  EXPECT_EQ(rows.front().candidate.uri, defaultPeers().front());
  EXPECT_EQ(rows.back().candidate.uri, "tcp://mine.invalid:1");
  EXPECT_EQ(rows.back().candidate.source, "你自己加的");
}

TEST_F(ApiRoom, NodeCheckNeedsTheCore) {
  // Removing the command line tool alone is enough for the core to count as not installed. The
  // refused create must not leave a code in the recent list either.
  std::filesystem::remove(cliPath(dir / "core"));
  EXPECT_EQ(json(post(apiNodesCheck, ""))["error"], "联机内核还没装好");
  EXPECT_EQ(json(post(apiCreate, ""))["error"], "联机内核还没装好");
  EXPECT_TRUE(recent().empty());
}

TEST_F(ApiRoom, StatusShowsTheWholeState) {
  // Taken before the poll, so that the heartbeat stamp can be compared with it.
  auto before = sys::awakeMilliseconds();
  auto reply = apiStatus(app, Request{.method = "HEAD"});
  EXPECT_GE(heartbeat.lastPoll.load(), before);
  EXPECT_EQ(heartbeat.pageSeen.load(), 1);
  auto status = json(reply);
  // Read back in written order: a sorting parser would hide a map written out of order.
  auto written = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"code", "download", "error", "host", "installed", "logs",
                                      "mirrors", "my_ip", "native", "nodes", "notes", "peers",
                                      "raw_peers", "running", "settings", "uptime", "version"}));
  // Before the first check the results are null, not an empty array; the logs, notes and peers
  // below follow the same rule.
  EXPECT_EQ(written["nodes"].dump(), R"({"results":null,"running":false})");
  EXPECT_EQ(status["code"], "");
  EXPECT_TRUE(status["logs"].is_null());
  EXPECT_TRUE(status["notes"].is_null());
  EXPECT_TRUE(status["peers"].is_null());
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["native"], false);
  EXPECT_EQ(status["uptime"], 0);
  EXPECT_EQ(status["version"], "0.6.1");
  EXPECT_NE(reply.body.find(R"("settings":{"nickname":"host-pc","peers":[)"), std::string::npos);

  for (int i = 0; i < 300; ++i) core.addLog("line " + std::to_string(i));
  auto logs = json(apiStatus(app, Request{}))["logs"];
  ASSERT_EQ(logs.size(), 80u);
  EXPECT_EQ(logs.back().get<std::string>().substr(9), "line 299");
}

TEST_F(ApiRoom, StatusFollowsEveryNewLogAndNoteLine) {
  // Each poll must show the lines as they are now, also when the poll before showed others.
  auto tails = [&] {
    auto reply = apiStatus(app, Request{});
    auto written = nlohmann::ordered_json::parse(reply.body);
    return std::pair(written["logs"], written["notes"]);
  };
  // A default-constructed JSON value is null, which is what both lists are before the first line.
  EXPECT_EQ(tails(), std::pair(nlohmann::ordered_json(), nlohmann::ordered_json()));
  // Core output goes to the logs alone, while the second line appears in both lists: two logs, one
  // note.
  core.addCoreOutput("core says <hello> & more");
  core.addLog("[网络] 网络变了");
  auto [logs, notes] = tails();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].get<std::string>().substr(9), "core says <hello> & more");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].get<std::string>().substr(9), "[网络] 网络变了");
  // A poll with nothing new in between must repeat the same lines.
  EXPECT_EQ(tails(), std::pair(logs, notes));

  for (int i = 0; i < 100; ++i) core.addCoreOutput("line " + std::to_string(i));
  auto [shifted, sameNotes] = tails();
  ASSERT_EQ(shifted.size(), 80u);
  EXPECT_EQ(shifted.front().get<std::string>().substr(9), "line 20");
  EXPECT_EQ(sameNotes, notes);
  // The reply stays one JSON object with its keys in order and its markup characters escaped.
  auto body = apiStatus(app, Request{}).body;
  EXPECT_EQ(body.find('<'), std::string::npos);
  EXPECT_NE(body.find(R"("logs":[")"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
