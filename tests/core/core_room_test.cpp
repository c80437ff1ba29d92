// The core supervisor with the EasyTier stand-ins: rooms coming up, members meeting through a
// node, and every way a run can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "config/room_code.hpp"
#include "core/core.hpp"
#include "core/easytier_command.hpp"
#include "tests/core/room_fixture.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

using test::contains;
using test::fastTimings;
using test::Player;
using test::recordedArgs;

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

// The core prints its whole configuration at every start, one TOML line per log line: section
// headers and all, it stays in the log and out of the notes.
TEST_F(CoreRoom, TheCoresConfigurationStaysOutOfTheNotes) {
  Player alice("alice", {node.uri(), "udp://127.0.0.1:9"});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().logs, "new listener added"); }));
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[节点] udp://127.0.0.1:9"); }));
  auto room = alice.view();
  for (const char* line : {"Starting easytier from cli with config:", "[network_identity]",
                           "[[peer]]", "[flags]", "new listener added"}) {
    EXPECT_TRUE(contains(room.logs, line)) << line;
    EXPECT_FALSE(contains(room.notes, line)) << line;
  }
  for (const auto& note : room.notes) {
    const auto text = note.substr(9);
    EXPECT_TRUE(text.starts_with("[节点] ") || text.starts_with("内核")) << note;
  }
}

TEST_F(CoreRoom, TheCommandLineCarriesTheRoom) {
  // Players do pick names that look like options; the core must still take it as the name.
  Player alice("-_-", {node.uri(), "udp://203.0.113.1:11010"});
  alice.config.lock()->extraArgs = "  --mtu\t 1300  --multi-thread ";
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  auto network = roomToNetwork("ABC234");
  auto args = recordedArgs(alice.coreDir, 12);
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args, (std::vector<std::string>{
                      "--network-name", network->name, "-d", "--dev-name", "Tavrin",
                      "--hostname=-_-", "--rpc-portal", args[7], "--peers=" + node.uri(),
                      "--peers=udp://203.0.113.1:11010", "--mtu=1300", "--multi-thread"}));
  EXPECT_TRUE(args[7].starts_with("127.0.0.1:"));
  ASSERT_TRUE(waitFor([&] { return alice.view().peers.has_value(); })) << alice.view().lastErr;
  EXPECT_EQ(alice.view().peers->front().name, "-_-");
}

// Every account can read a command line; the secret goes through the core's environment, which
// the fake core reads as the real one does.
TEST_F(CoreRoom, TheSecretReachesTheCoreOnlyThroughItsEnvironment) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  const auto secret = roomToNetwork("ABC234")->secret;
  for (const auto& arg : recordedArgs(alice.coreDir, 9)) {
    EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_FALSE(arg.starts_with("--network-secret")) << arg;
  }
  // The core prints its configuration at start: the secret is there (and masked in the log).
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().logs, "network_secret = "); }));
  EXPECT_TRUE(contains(alice.view().logs, "network_secret = \"***\""));
  EXPECT_FALSE(contains(alice.view().logs, secret));

  // Two players with the same code meet only when both cores got the same secret.
  Player bob("bob", {node.uri()});
  ASSERT_TRUE(bob.core->Start("ABC234", false));
  EXPECT_TRUE(waitFor([&] { return alice.view().peers && alice.view().peers->size() == 2; }));
}

// config.json may have been written by another account: what the settings endpoint would refuse
// is left out of the command line with a note, and the room still comes up.
TEST_F(CoreRoom, StoredSettingsTheCoreMayNotGetAreDroppedAtStart) {
  Player alice("alice", {"--listeners=tcp://0.0.0.0:1", node.uri(), "http://evil.example/x",
                         "tcp://a:1,udp://b:2"});
  alice.config.lock()->extraArgs =
      "--latency-first -l tcp://0.0.0.0:11010 --proxy-networks 192.168.1.0/24 --mtu 1300";
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  auto args = recordedArgs(alice.coreDir, 11);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()),
            (std::vector<std::string>{"--peers=" + node.uri(), "--latency-first", "--mtu=1300"}));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); })) << alice.view().lastErr;
  auto notes = alice.view().notes;
  EXPECT_TRUE(contains(notes, "[设置] 没用这个节点：节点地址「--listeners=tcp://0.0.0.0:1」"));
  EXPECT_TRUE(
      contains(notes, "[设置] 没用这个节点：节点地址「http://evil.example/x」的协议用不了"));
  EXPECT_TRUE(contains(notes, "[设置] 没用这个节点：节点地址「tcp://a:1,udp://b:2」"));
  EXPECT_TRUE(contains(notes, "[设置] 没交给内核：额外内核参数里的「-l」不能用"));
  EXPECT_TRUE(contains(notes, "[设置] 没交给内核：额外内核参数里的「tcp://0.0.0.0:11010」不能用"));
  EXPECT_TRUE(contains(notes, "[设置] 没交给内核：额外内核参数里的「--proxy-networks」不能用"));
  // The refused peers are not probed either.
  EXPECT_FALSE(contains(alice.view().notes, "[节点] http://"));
}

// What a task did not expect must never end the program: a start that throws fails with the
// reason and leaves nothing half started, a task that watches the core ends the room with the
// reason, and an advisory check costs a log line.
TEST_F(CoreRoom, AnExceptionBecomesTheRoomsError) {
  auto interfacesThrow = std::make_shared<std::atomic<bool>>(false);
  CoreEnvironment environment;
  environment.listInterfaces = [interfacesThrow]() -> Result<std::vector<sys::NetInterface>> {
    if (*interfacesThrow) throw std::runtime_error("no interfaces today");
    return std::vector<sys::NetInterface>{};
  };
  environment.tuning =
      Tuning([](const std::string&, const std::vector<std::string>&) -> Result<void> {
        throw std::runtime_error("tool exploded");
      });
  Player alice("alice", {node.uri()}, std::move(environment));

  alice.config.lock()->fixFirewall = true;  // the firewall step runs inside the start
  auto started = alice.core->Start("ABC234", true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "内核启动失败：tool exploded");
  EXPECT_FALSE(alice.view().running);
  EXPECT_EQ(alice.view().lastErr, "内核启动失败：tool exploded");

  // The tuning on the first address runs in the poll task.
  alice.config.lock()->fixFirewall = false;
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().lastErr.empty(); }));
  auto room = alice.view();
  EXPECT_EQ(room.lastErr, "房间出了内部错误（tool exploded），已经退出，请重新进房间");
  EXPECT_FALSE(room.running);
  EXPECT_TRUE(contains(room.notes, "[内核] 房间的后台任务出错：tool exploded"));

  // The network watcher is advisory; the subnet check of the poll task is not.
  *interfacesThrow = true;
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().lastErr.empty(); }));
  room = alice.view();
  EXPECT_EQ(room.lastErr, "房间出了内部错误（no interfaces today），已经退出，请重新进房间");
  EXPECT_FALSE(room.running);
  EXPECT_TRUE(waitFor([&] {
    return contains(alice.view().notes, "[内核] 后台检查出错，已跳过：no interfaces today");
  }));
}

TEST_F(CoreRoom, ACoreThatDiesIsExplained) {
  Player alice("alice", {node.uri()});
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 300}, {"exit_code", 3}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  // The exit line follows the core's last output and comes right after the room stopped.
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "内核已退出"); }));
  auto room = alice.view();
  EXPECT_FALSE(room.running);
  EXPECT_EQ(room.lastErr, "内核意外退出（exit status 3），看看下面的日志");
  EXPECT_EQ(room.notes.back().substr(9), "内核已退出");
  EXPECT_TRUE(room.myIP.empty());
  EXPECT_FALSE(room.peers.has_value());
  EXPECT_EQ(room.code, "ABC234");

  // A core that ends cleanly says so without an error.
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 200}, {"exit_code", 0}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "内核已退出"); }));
  EXPECT_FALSE(alice.view().running);
  EXPECT_EQ(alice.view().lastErr, "");
}

// A poll that has its address but is still waiting for the member table when the core ends: the
// room shows nothing from a run that is over.
TEST_F(CoreRoom, APollOutlivingItsCoreShowsNothing) {
  Player alice("alice", {node.uri()});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
  test::setFakeMode(alice.coreDir, {{"reply_delay_ms", 1000}});
  const auto callsBefore = test::cliCalls(alice.coreDir).size();
  ASSERT_TRUE(waitFor([&] {
    auto calls = test::cliCalls(alice.coreDir);
    return calls.size() > callsBefore + 1 && calls.back().ends_with("-o json peer");
  }));
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 0}, {"exit_code", 0}});
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "内核已退出"); }));
  std::this_thread::sleep_for(300ms);  // the poll, its table call killed, has finished by now
  EXPECT_TRUE(alice.view().myIP.empty());
  EXPECT_FALSE(alice.view().peers.has_value());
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
  test::writeFile(corePath(empty / "core"), "not a program");
  test::writeFile(cliPath(empty / "core"), "not a program");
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
  // The table can come a poll before the address does.
  ASSERT_TRUE(waitFor([&] { return alice.view().peers && !alice.view().myIP.empty(); }));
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

// The machine's addresses as a test sets them.
struct FakeInterfaces {
  std::mutex mutex;
  std::string address = "192.168.1.20";
  int looks = 0;

  void set(std::string next) {
    std::lock_guard lock(mutex);
    address = std::move(next);
  }
  // Waits until the watcher has looked this many more times. Looks are a watch period apart, so
  // this also waits at least (count - 1) periods, however slow the machine.
  bool waitForLooks(int count) {
    int target = 0;
    {
      std::lock_guard lock(mutex);
      target = looks + count;
    }
    return waitFor([&] {
      std::lock_guard lock(mutex);
      return looks >= target;
    });
  }
  CoreEnvironment environment() {
    return CoreEnvironment{.listInterfaces = [this]() -> Result<std::vector<sys::NetInterface>> {
      std::lock_guard lock(mutex);
      ++looks;
      std::vector<sys::NetInterface> interfaces{{"lo", true, true, {{"127.0.0.1", 8}}}};
      if (!address.empty()) interfaces.push_back({"wlan0", true, false, {{address, 24}}});
      return interfaces;
    }};
  }
};

TEST_F(CoreRoom, ALastingNetworkChangeRestartsTheRoomOnce) {
  FakeInterfaces machine;
  Player alice("alice", {node.uri()}, machine.environment());
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));

  // Unplugged and plugged back in: no usable address, then the same one again.
  // Each state lasts longer than a change must settle (120 ms, under 4 looks 50 ms apart).
  machine.set("");
  ASSERT_TRUE(machine.waitForLooks(4));
  machine.set("192.168.1.20");
  ASSERT_TRUE(machine.waitForLooks(4));
  EXPECT_FALSE(contains(alice.view().notes, "[网络]"));

  machine.set("10.1.2.3");
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[网络] 检测到网络切换"); }));
  // The new run's notes only: its start line first; the node check of the new run may come
  // before or after the restart line.
  auto notes = alice.view().notes;
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].substr(9), "内核已启动，正在连接公共节点…");
  auto countOf = [&](std::string_view part) {
    return std::ranges::count_if(
        notes, [&](const std::string& note) { return note.find(part) != std::string::npos; });
  };
  EXPECT_EQ(countOf("[网络] 检测到网络切换，已用同一个房间码重新连接"), 1);
  EXPECT_LE(countOf("[节点]"), 1);
  EXPECT_TRUE(alice.view().running);
  EXPECT_EQ(alice.view().code, "ABC234");
  EXPECT_TRUE(alice.view().isHost);

  // The new run takes the new addresses as its own: no second restart (which would clear this).
  alice.core->addLog("[网络] marker");
  ASSERT_TRUE(machine.waitForLooks(6));
  EXPECT_TRUE(contains(alice.view().notes, "[网络] marker"));
}

TEST_F(CoreRoom, ABriefChangeOrALeaveDuringThePauseRestartsNothing) {
  FakeInterfaces machine;
  auto timings = fastTimings();
  timings.changeSettles = 1000ms;  // far longer than the brief change, however slow the machine
  timings.restartPause = 400ms;
  Player alice("alice", {node.uri()}, machine.environment(), timings);
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
  machine.set("10.9.9.9");
  ASSERT_TRUE(machine.waitForLooks(1));  // seen once, then gone again
  machine.set("192.168.1.20");
  ASSERT_TRUE(machine.waitForLooks(4));
  EXPECT_TRUE(alice.view().running);
  EXPECT_FALSE(contains(alice.view().notes, "[网络]"));

  machine.set("10.1.2.3");
  ASSERT_TRUE(waitFor([&] { return !alice.view().running; }));  // stopped for the restart
  alice.core->Leave();                                          // the player leaves in the pause
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(alice.view().running);
  EXPECT_FALSE(contains(alice.view().notes, "[网络]"));
}

// A start that is still on its way (here: held in the firewall step) when the player leaves.
TEST_F(CoreRoom, ALeaveWhileTheRoomIsStartingWins) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  CoreEnvironment environment;
  environment.tuning = Tuning([&, once = std::make_shared<std::once_flag>()](
                                  const std::string&, const std::vector<std::string>&) {
    std::call_once(*once, [&] {
      entered.set_value();
      released.wait();
    });
    return Result<void>{};
  });
  Player alice("alice", {node.uri()}, std::move(environment));

  auto starting = std::async(std::launch::async, [&] { return alice.core->Start("ABC234", true); });
  entered.get_future().wait();
  alice.core->Leave();
  release.set_value();
  auto started = starting.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, leftWhileStartingError);
  // The start is synchronous up to its launch: what it left is visible the moment it returns.
  EXPECT_FALSE(alice.view().running);
  EXPECT_FALSE(contains(alice.view().logs, "内核已启动"));

  // Nothing is left half started: the next room comes up.
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  EXPECT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); }));
}

TEST_F(CoreRoom, NodeCheckSortsWorkingNodesFromFailingOnes) {
  Player alice("alice", {});
  auto refused = "tcp://127.0.0.1:1";
  const std::vector<std::string> uris{"not a uri", node.uri(), refused, "tcp://nowhere.invalid:1"};
  ASSERT_TRUE(alice.core->CheckNodes(uris));
  auto again = alice.core->CheckNodes(uris);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "正在体检，等一下");
  ASSERT_TRUE(waitFor([&] { return !alice.core->nodes().running(); }));

  auto rows = alice.core->nodes().results();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, "fail");
  EXPECT_EQ(rows[0].detail, "地址格式不对");
  EXPECT_EQ(rows[1].state, "ok") << rows[1].detail;
  EXPECT_GT(rows[1].ms, 0);
  EXPECT_EQ(rows[1].candidate.relay, "没说明");
  EXPECT_EQ(rows[2].state, "fail");
  EXPECT_EQ(rows[2].detail, "握手超时（被拦了或节点关了）");
  EXPECT_EQ(rows[3].detail, "域名解析失败");
  EXPECT_EQ(okNodes(rows), std::vector<std::string>{node.uri()});

  // A node that never answers the handshake times out like a dead one.
  test::setFakeMode(alice.coreDir, {{"probe_no_handshake", true}});
  ASSERT_TRUE(alice.core->CheckNodes({node.uri()}));
  ASSERT_TRUE(waitFor([&] { return !alice.core->nodes().running(); }));
  EXPECT_EQ(alice.core->nodes().results()[0].detail, "握手超时（被拦了或节点关了）");

  ASSERT_TRUE(alice.core->CheckNodes({}));
  ASSERT_TRUE(waitFor([&] { return !alice.core->nodes().running(); }));
  EXPECT_EQ(alice.core->nodes().Snapshot().dump(), R"({"results":null,"running":false})");
}

TEST(AddLog, KeepsBoundedTailsAndSeparatesNotes) {
  test::TempDir dir;
  ConfigStore config;
  config.load(dir.path(), {});
  Core core(dir / "core", config, {}, fastTimings());
  core.addLog("abc\r\n\r\n");
  core.addLog("\r\n\r");
  core.addLog("[节点] tcp://x 可用（3 ms）");
  core.addCoreOutput("plain core output");
  // What the core prints goes to the log only, also when it looks like one of our own lines.
  core.addCoreOutput("[network_identity]");
  core.addCoreOutput("内核");
  core.addCoreOutput("\r\n");
  auto view = core.view(Core::logLimit);
  ASSERT_EQ(view.logs.size(), 5u);
  EXPECT_EQ(view.logs[0].size(), 8 + 1 + 3u);  // "HH:MM:SS abc"
  EXPECT_EQ(view.logs[0][2], ':');
  EXPECT_EQ(view.logs[0].substr(8), " abc");
  EXPECT_EQ(view.logs[3].substr(9), "[network_identity]");
  ASSERT_EQ(view.notes.size(), 2u);
  EXPECT_EQ(view.notes[0].substr(9), "abc");
  EXPECT_EQ(view.notes[1].substr(9), "[节点] tcp://x 可用（3 ms）");

  for (int i = 0; i < 400; ++i) core.addLog("[x] " + std::to_string(i));
  view = core.view(Core::logLimit);
  EXPECT_EQ(view.logs.size(), Core::logLimit);
  EXPECT_EQ(view.logs.front().substr(9), "[x] 100");
  EXPECT_EQ(view.notes.size(), Core::noteLimit);
  EXPECT_EQ(view.notes.front().substr(9), "[x] 340");
  auto last80 = core.view(80).logs;
  ASSERT_EQ(last80.size(), 80u);
  EXPECT_EQ(last80.front().substr(9), "[x] 320");
  EXPECT_EQ(last80.back().substr(9), "[x] 399");
}

}  // namespace
}  // namespace tavrin
