// A room that would cover the player's own network ends before anything is tuned, and the
// firewall rules of a room never outlive it.
#include <gtest/gtest.h>

#include <mutex>

#include "core/subnet_clash.hpp"
#include "tests/core/room_fixture.hpp"

namespace tavrin {
namespace {

using test::contains;
using test::machineWith;
using test::Player;
using test::waitFor;

// The system's tools as the room would run them, recorded instead (program and words joined).
struct RecordingTools {
  // Guards commands: a room runs its tools in the background while the test calls take().
  std::mutex mutex;
  std::vector<std::string> commands;

  // Reports success for every command, so tuning carries on as if the tool had worked. The lambda
  // keeps a pointer to this object, which must therefore outlive every Core given the runner; the
  // fixture's member does, since each Player is local to a test body.
  CommandRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      std::string command = program;
      for (const auto& arg : args) command += " " + arg;
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
      return Result<void>{};
    };
  }
  // The commands since the last call.
  std::vector<std::string> take() {
    // The swap under the lock leaves an empty list, so each command turns up in exactly one
    // take().
    std::lock_guard lock(mutex);
    return std::exchange(commands, {});
  }
};

// Compared as a whole, so the order counts: the core's rule goes first, then the virtual
// network's.
const std::vector<std::string> removal{
    "netsh advfirewall firewall delete rule name=Tavrin 联机内核",
    "netsh advfirewall firewall delete rule name=Tavrin 联机虚拟网"};

// The link-local address comes first, so a clash is found only if the check looks past an
// interface's first address.
sys::NetInterface lan(std::string address, int prefix) {
  return {"以太网", true, false, {{"fe80::2", 64}, {std::move(address), prefix}}};
}

class RoomSafety : public ::testing::Test {
 protected:
  test::FakeNode node;  // hands out 10.126.126.1 to the first member of a room
  RecordingTools tools;
};

TEST_F(RoomSafety, ARoomCoveringALocalNetworkEndsBeforeAnythingIsTuned) {
  struct Case {
    const char* name;
    sys::NetInterface other;
    std::optional<SubnetClash> clash;
  };
  const Case cases[] = {
      {"the same /24", lan("10.126.126.50", 24),
       SubnetClash{"10.126.126.0/24", "以太网", "10.126.126.0/24"}},
      {"a wider LAN", lan("10.20.0.4", 8), SubnetClash{"10.126.126.0/24", "以太网", "10.0.0.0/8"}},
      {"no clash", lan("10.126.127.5", 24), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)tools.take();
    auto environment = machineWith({{"lo", true, true, {{"127.0.0.1", 8}}}, c.other});
    environment.tuning.emplace(tools.runner());
    Player alice("alice", {node.uri()}, std::move(environment));
    ASSERT_TRUE(alice.core->Start("ABC234", true));
    // Either outcome ends the wait, so a room that wrongly stays up or wrongly ends fails the
    // checks below instead of timing out here.
    ASSERT_TRUE(waitFor([&] { return !alice.view().running || !alice.view().myIP.empty(); }));
    if (!c.clash) {
      auto room = alice.view();
      EXPECT_TRUE(room.running);
      EXPECT_TRUE(room.myIP.starts_with("10.126.126.")) << room.myIP;
      ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[调优] 防火墙已放行"); }));
      continue;
    }
    const std::string error = subnetClashError(*c.clash);
    ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[网络] " + error); }));
    auto room = alice.view();
    EXPECT_FALSE(room.running);
    EXPECT_EQ(room.myIP, "");  // never shown
    EXPECT_EQ(room.lastErr, error);
    auto commands = tools.take();
    // The core's rule went in before the launch and is gone again; nothing else was touched.
    ASSERT_EQ(commands.size(), 4u);
    // Both removal commands run although the virtual network's rule was never added; they make up
    // the last two of the four.
    EXPECT_TRUE(
        commands[1].starts_with("netsh advfirewall firewall add rule name=Tavrin 联机内核"));
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 2, commands.end()), removal);
  }
}

// A failed listing counts as a reason to leave, not as "no clash", and its own message appears in
// brackets in lastErr.
TEST_F(RoomSafety, AMachineWhoseNetworksCannotBeReadKeepsNoRoom) {
  CoreEnvironment environment{.listInterfaces = []() -> Result<std::vector<sys::NetInterface>> {
    return std::unexpected(Error::user("Permission denied"));
  }};
  Player alice("alice", {node.uri()}, std::move(environment));
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().running; }));
  EXPECT_EQ(alice.view().lastErr,
            "读不到本机的网卡（Permission denied），没法确认房间的网段不会挡住你本地的网络，"
            "已退出房间");
}

TEST_F(RoomSafety, TheNetworkRuleAdmitsOnlyTheRoomsAddress) {
  auto environment = test::homeMachine();
  environment.tuning.emplace(tools.runner());
  Player alice("alice", {node.uri()}, std::move(environment));
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[调优] 防火墙已放行 "); }));
  EXPECT_TRUE(contains(tools.take(),
                       "name=Tavrin 联机虚拟网 dir=in action=allow localip=10.126.126.1 "
                       "remoteip=10.126.126.0/24 enable=yes profile=any"));
}

// Ends a room by Leave, by Stop and by the core's own exit, expecting the same two removals each
// time. Draining the recorder after each start leaves only the ending's commands for the next
// take().
TEST_F(RoomSafety, BothRulesGoWhenTheRoomEnds) {
  auto environment = test::homeMachine();
  environment.tuning.emplace(tools.runner());
  Player alice("alice", {node.uri()}, std::move(environment));
  auto startAndTune = [&] {
    ASSERT_TRUE(alice.core->Start("ABC234", true));
    ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[调优] 防火墙已放行 "); }));
    (void)tools.take();
  };

  startAndTune();
  alice.core->Leave();
  // Read without waiting: the rules must be gone by the time Leave returns.
  EXPECT_EQ(tools.take(), removal);

  // The program's end stops the core the same way.
  startAndTune();
  alice.core->Stop();
  EXPECT_EQ(tools.take(), removal);

  startAndTune();
  // The running core now exits with code 1. The room notices this in the background, hence the
  // wait; once the note is visible the removal must already have run.
  test::setFakeMode(alice.coreDir, {{"exit_after_ms", 0}, {"exit_code", 1}});
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "内核已退出"); }));
  EXPECT_EQ(tools.take(), removal);
  // Without this reset the next room's core would exit at once as well.
  test::setFakeMode(alice.coreDir, nlohmann::json::object());

  // Nothing up, nothing to remove; a room without the firewall setting opened nothing.
  alice.core->Stop();
  alice.config.lock()->fixFirewall = false;
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  // This note proves that tuning ran; otherwise the lack of firewall commands would show nothing.
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "[调优] 虚拟网卡优先级"); }));
  alice.core->Leave();
  // Nothing was drained since the crash, so this also covers the Stop call made with no room up.
  for (const auto& command : tools.take()) EXPECT_EQ(command.find("firewall"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
