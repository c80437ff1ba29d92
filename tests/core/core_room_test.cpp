// The core supervisor with the EasyTier stand-ins: rooms coming up, members meeting through a
// node, and every way a run can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "config/room_code.hpp"
#include "core/core.hpp"
#include "tests/support/easytier_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

CoreTimings fastTimings() {
  return CoreTimings{.pollEvery = 100ms,
                     .cliDeadline = 3000ms,
                     .watchEvery = 50ms,
                     .changeSettles = 120ms,
                     .restartPause = 50ms,
                     .resolveDeadline = 2000ms,
                     .connectTimeout = 2000ms,
                     .nodeCheck = {.handshakeWindow = 1500ms, .askEvery = 100ms}};
}

bool contains(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(
      lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// One player's program folder: the fake core installed, settings pointing at the node.
struct Player {
  Player(const std::string& nickname, const std::vector<std::string>& peers,
         CoreEnvironment environment = {}, CoreTimings timings = fastTimings()) {
    test::installFakeCore(coreDir);
    config.load(dir.path(), [&] { return nickname; });
    config.lock()->peers = peers;
    core = std::make_unique<Core>(coreDir, config, std::move(environment), timings);
  }
  RoomView view() { return core->view(Core::logLimit); }

  test::TempDir dir;
  std::filesystem::path coreDir = dir / "core";
  ConfigStore config;
  std::unique_ptr<Core> core;
};

class CoreRoom : public ::testing::Test {
 protected:
  test::FakeNode node;
};

TEST_F(CoreRoom, PlayersMeetThroughTheNode) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
  auto room = alice.view();
  EXPECT_TRUE(room.running);
  EXPECT_EQ(room.code, "ABC234");
  EXPECT_TRUE(room.isHost);
  EXPECT_TRUE(room.lastErr.empty());
  ASSERT_TRUE(waitFor([&] { return alice.view().peers.has_value(); }));
  EXPECT_EQ(alice.view().peers->front(), (Peer{"alice", room.myIP, "-", "本机", true}));
  EXPECT_EQ(room.notes.front().substr(9), "内核已启动，正在连接公共节点…");
  EXPECT_TRUE(
      waitFor([&] { return contains(alice.view().notes, "[节点] " + node.uri() + " 可用（"); }));

  // The secret the core prints with its configuration never reaches the log.
  auto secret = roomToNetwork("ABC234")->secret;
  EXPECT_FALSE(contains(alice.view().logs, secret));
  EXPECT_TRUE(contains(alice.view().logs, "***"));
  EXPECT_FALSE(contains(alice.view().logs, "\x1b["));

  Player bob("bob", {node.uri()});
  test::setFakeMode(bob.coreDir, {{"relay", true}, {"latency_ms", 58}});
  ASSERT_TRUE(bob.core->Start("ABC234", false));
  auto bobRow = [&]() -> std::optional<Peer> {
    auto peers = alice.view().peers;
    if (!peers) return std::nullopt;
    for (const auto& peer : *peers) {
      if (peer.name == "bob") return peer;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(waitFor([&] { return bobRow().has_value(); }));
  EXPECT_EQ(bobRow()->route, "中转");
  EXPECT_EQ(bobRow()->latency, "58 ms");
  EXPECT_FALSE(bobRow()->ip.empty());
  EXPECT_NE(bobRow()->ip, room.myIP);

  test::setFakeMode(bob.coreDir, {{"relay", false}, {"latency_ms", 0.4}});
  EXPECT_TRUE(waitFor([&] { return bobRow() && bobRow()->route == "直连"; }));
  EXPECT_EQ(bobRow()->latency, "<1 ms");
}

TEST_F(CoreRoom, TheCommandLineCarriesTheRoom) {
  Player alice("阿强", {node.uri(), "udp://203.0.113.1:11010"});
  alice.config.lock()->extraArgs = "  --mtu\t 1300  --no-ipv6 ";
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  auto network = roomToNetwork("ABC234");
  ASSERT_TRUE(
      waitFor([&] { return std::filesystem::exists(alice.coreDir / "fake-easytier-core.args"); }));
  std::vector<std::string> args;
  ASSERT_TRUE(waitFor([&] {
    std::ifstream file(alice.coreDir / "fake-easytier-core.args");
    args.clear();
    for (std::string line; std::getline(file, line);) args.push_back(line);
    return args.size() >= 18;
  }));
  args.erase(args.begin());  // the program
  EXPECT_EQ(args, (std::vector<std::string>{
                      "--network-name", network->name, "--network-secret", network->secret, "-d",
                      "--dev-name", "Tavrin", "--hostname", "阿强", "--rpc-portal", args[10], "-p",
                      node.uri(), "-p", "udp://203.0.113.1:11010", "--mtu", "1300", "--no-ipv6"}));
  EXPECT_TRUE(args[10].starts_with("127.0.0.1:"));
}

TEST_F(CoreRoom, ACoreThatDiesIsExplained) {
  Player alice("alice", {node.uri()});
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 300}, {"exit_code", 3}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().running; }));
  auto room = alice.view();
  EXPECT_EQ(room.lastErr, "内核意外退出（exit status 3），看看下面的日志");
  EXPECT_EQ(room.notes.back().substr(9), "内核已退出");
  EXPECT_TRUE(room.myIP.empty());
  EXPECT_FALSE(room.peers.has_value());
  EXPECT_EQ(room.code, "ABC234");

  // A core that ends cleanly says so without an error.
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 200}, {"exit_code", 0}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().running; }));
  EXPECT_EQ(alice.view().lastErr, "");
  EXPECT_TRUE(contains(alice.view().notes, "内核已退出"));
}

TEST_F(CoreRoom, LeavingStopsTheCoreAndLogsNothingMore) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
  alice.core->Leave();
  auto left = alice.view();
  EXPECT_FALSE(left.running);
  EXPECT_TRUE(left.myIP.empty());
  EXPECT_FALSE(left.peers.has_value());
  EXPECT_EQ(left.code, "ABC234");
  EXPECT_TRUE(left.isHost);
  std::this_thread::sleep_for(400ms);  // several poll periods: nothing may arrive any more
  EXPECT_EQ(alice.view().logs, left.logs);
  EXPECT_FALSE(contains(alice.view().notes, "内核已退出"));
  // The fake node noticed the core is gone: a new member gets the first address again.
  Player bob("bob", {node.uri()});
  ASSERT_TRUE(bob.core->Start("ABC234", false));
  ASSERT_TRUE(waitFor([&] { return !bob.view().myIP.empty(); }));
  EXPECT_EQ(bob.view().myIP, "10.126.126.1");
}

TEST_F(CoreRoom, OneRoomAtATime) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
  auto before = alice.view();
  auto second = alice.core->Start("XYZ789", false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "已经在房间里了，先退出再进别的");
  auto after = alice.view();
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.code, "ABC234");
  EXPECT_EQ(after.myIP, before.myIP);
}

TEST_F(CoreRoom, StartFailsClearly) {
  test::TempDir empty;
  ConfigStore config;
  config.load(empty.path(), {});
  Core missing(empty / "core", config, {}, fastTimings());
  auto notInstalled = missing.Start("ABC234", true);
  ASSERT_FALSE(notInstalled);
  EXPECT_EQ(notInstalled.error().message, "联机内核还没装好");
  EXPECT_FALSE(missing.view(10).running);

  // Both files are there, but the core is no program: the launch fails and says why.
  std::filesystem::create_directories(empty / "core");
  test::writeFile(empty / "core" / "easytier-core", "not a program");
  test::writeFile(empty / "core" / "easytier-cli", "not a program");
  auto launch = missing.Start("ABC234", true);
  ASSERT_FALSE(launch);
  EXPECT_TRUE(launch.error().message.starts_with("内核启动失败：")) << launch.error().message;
  EXPECT_EQ(missing.view(10).lastErr, launch.error().message);
  missing.Leave();
  EXPECT_EQ(missing.view(10).lastErr, "");
  EXPECT_TRUE(missing.Start("ABC234", true).error().message.starts_with("内核启动失败："));
}

TEST_F(CoreRoom, AHangingCliIsKilledAndPollingGoesOn) {
  auto timings = fastTimings();
  timings.cliDeadline = 1500ms;
  Player alice("alice", {node.uri()}, {}, timings);
  test::setFakeMode(alice.coreDir, {{"hang_ms", 60'000}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  // Each poll is node, json peer and plain peer, each killed at the deadline, then the next poll.
  ASSERT_TRUE(waitFor([&] { return test::cliCalls(alice.coreDir).size() >= 4; }));
  EXPECT_TRUE(alice.view().myIP.empty());
  EXPECT_FALSE(alice.view().peers.has_value());
  EXPECT_EQ(alice.view().rawPeers, "");
  test::setFakeMode(alice.coreDir, nlohmann::json::object());
  EXPECT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
}

TEST_F(CoreRoom, CliRepliesDecideTheTable) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return alice.view().peers.has_value(); }));
  auto address = alice.view().myIP;

  // Only the JSON table fails: the plain table stands in, the address stays.
  test::setFakeMode(alice.coreDir, {{"fail_json_peer", true}});
  ASSERT_TRUE(waitFor([&] { return !alice.view().peers && !alice.view().rawPeers.empty(); }));
  EXPECT_NE(alice.view().rawPeers.find("| ipv4"), std::string::npos);
  EXPECT_EQ(alice.view().myIP, address);

  // Not JSON at all: the text itself is shown, the address stays.
  test::setFakeMode(alice.coreDir, {{"non_json", true}});
  ASSERT_TRUE(waitFor([&] {
    auto view = alice.view();
    return !view.peers && !view.rawPeers.empty() &&
           view.rawPeers.find("| ipv4") == std::string::npos;
  }));
  EXPECT_EQ(alice.view().myIP, address);

  // Everything fails: no table, no text, and the address is kept.
  test::setFakeMode(alice.coreDir, {{"fail", true}});
  ASSERT_TRUE(waitFor([&] { return !alice.view().peers && alice.view().rawPeers.empty(); }));
  EXPECT_EQ(alice.view().myIP, address);
}

TEST_F(CoreRoom, NoReachableNodeIsExplainedUntilAnAddressArrives) {
  // Only transports that cannot be tried in advance, and a tcp node that refuses.
  Player alice("alice", {"udp://127.0.0.1:9", "ws://127.0.0.1:9/", "tcp://127.0.0.1:1"});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return alice.view().lastErr == noReachableNodeError; }));
  auto notes = alice.view().notes;
  EXPECT_TRUE(
      contains(notes, "[节点] udp://127.0.0.1:9 地址正常（UDP 没法提前测通不通，以实际连接为准）"));
  EXPECT_TRUE(contains(notes, "[节点] ws://127.0.0.1:9/ 地址正常"));
  EXPECT_TRUE(contains(notes, "[节点] tcp://127.0.0.1:1 连不上（连接被拒绝）"));
}

}  // namespace
}  // namespace tavrin
