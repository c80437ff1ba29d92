// The room's core and the ports of its listeners, with the EasyTier stand-ins: a port another
// program holds moves the core to a free one, and nothing else does.

// Boost 1.74's asio headers use std::exchange without including <utility>.
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "core/core.hpp"
#include "core/easytier_command.hpp"
#include "sys/net.hpp"
#include "tests/core/room_fixture.hpp"

namespace tavrin {
namespace {

using test::contains;
using test::Player;
using test::recordedArgs;
using test::waitFor;

class ListenerPorts : public ::testing::Test {
 protected:
  test::FakeNode node;
};

// Another EasyTier on the machine holds a port of the core's default listeners, so the core
// exits at once: the room starts again with its listeners on a free port and says so.
TEST_F(ListenerPorts, AHeldListenerPortMovesTheCoreToAFreeOne) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor held(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto heldPort = held.local_endpoint().port();
  auto environment = test::homeMachine();
  environment.coreListenerPort = heldPort;  // where this test's stand-in has its defaults
  Player alice("alice", {node.uri()}, std::move(environment));
  test::setFakeMode(alice.coreDir, {{"default_listener_port", heldPort}});

  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return !alice.view().myIP.empty(); })) << alice.view().lastErr;
  auto args = recordedArgs(alice.coreDir, 11);
  ASSERT_EQ(args.size(), 11u);
  ASSERT_TRUE(args[8].starts_with("--listeners=tcp://0.0.0.0:")) << args[8];
  const std::string port = args[8].substr(args[8].rfind(':') + 1);
  EXPECT_NE(port, std::to_string(heldPort));
  EXPECT_EQ(args[9], "--listeners=udp://0.0.0.0:" + port);
  EXPECT_EQ(args[10], "--peers=" + node.uri());

  auto room = alice.view();
  EXPECT_TRUE(room.running);
  EXPECT_EQ(room.lastErr, "");
  const std::string range =
      std::to_string(heldPort) + "–" + std::to_string(heldPort + coreDefaultListenerPorts - 1);
  EXPECT_TRUE(contains(room.notes, "[网络] 内核的默认端口 " + range + " 被别的程序占着")) << [&] {
    std::string all;
    for (const auto& note : room.notes) all += note + "\n";
    return all;
  }();
  EXPECT_TRUE(contains(room.notes, "已改用空闲端口 " + port + " 重新启动"));
  // The core that could not listen said why; the move keeps its words in the log.
  EXPECT_TRUE(contains(room.logs, "failed to listen on"));
}

// A core that fails at start for any other reason is not moved: its error stands.
TEST_F(ListenerPorts, AStartFailureWithFreePortsIsNotRetried) {
  const auto freePort = sys::freeLocalPort().value_or(1);  // whatever else the machine runs
  auto environment = test::homeMachine();
  environment.coreListenerPort = freePort;
  Player alice("alice", {node.uri()}, std::move(environment));
  test::setFakeMode(alice.coreDir,
                    {{"exit_after_ms", 0},
                     {"exit_code", 1},
                     {"no_address", true},  // ends before it had an address, as a held port would
                     {"default_listener_port", freePort}});
  ASSERT_TRUE(alice.core->Start("ABC234", true));
  ASSERT_TRUE(waitFor([&] { return contains(alice.view().notes, "内核已退出"); }));
  auto room = alice.view();
  EXPECT_FALSE(room.running);
  EXPECT_EQ(room.lastErr, "内核意外退出（exit status 1），看看下面的日志");
  EXPECT_FALSE(contains(room.notes, "[网络]"));
  EXPECT_EQ(recordedArgs(alice.coreDir, 9).size(), 9u);
}

}  // namespace
}  // namespace tavrin
