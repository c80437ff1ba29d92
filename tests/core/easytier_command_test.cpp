/*
 * Compares the argument lists built for the room's core, the probe core and the CLI with exact
 * literal vectors, so an added, missing or reordered argument fails; no program is started.
 */
#include "core/easytier_command.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Args = std::vector<std::string>;

// One command is edited step by step, so each expectation depends on the changes above it.
TEST(RoomArguments, KeepTheirOrderAndCarryNoSecret) {
  RoomCommand command{.networkName = "tavrin2-abc",
                      .hostname = "阿强",
                      .rpcPort = 15999,
                      .peers = {"tcp://1.2.3.4:11010", "wss://node.example/"},
                      .switches = {"--mtu=1300", "--disable-ipv6"}};
  // With no listenerPort given, no --listeners appears; switches come last, after the peers.
  EXPECT_EQ(roomArguments(command),
            (Args{"--network-name", "tavrin2-abc", "-d", "--dev-name", "Tavrin", "--hostname=阿强",
                  "--rpc-portal", "127.0.0.1:15999", "--peers=tcp://1.2.3.4:11010",
                  "--peers=wss://node.example/", "--mtu=1300", "--disable-ipv6"}));

  // On a port of its own the core gets the listeners members connect with, before the peers.
  command.listenerPort = 40123;
  command.switches.clear();
  EXPECT_EQ(roomArguments(command),
            (Args{"--network-name", "tavrin2-abc", "-d", "--dev-name", "Tavrin", "--hostname=阿强",
                  "--rpc-portal", "127.0.0.1:15999", "--listeners=tcp://0.0.0.0:40123",
                  "--listeners=udp://0.0.0.0:40123", "--peers=tcp://1.2.3.4:11010",
                  "--peers=wss://node.example/"}));

  // Port 0 drops both --listeners again, and an empty peer list adds no --peers, so the list ends
  // at the RPC portal.
  command.listenerPort = 0;
  command.peers.clear();
  EXPECT_EQ(roomArguments(command),
            (Args{"--network-name", "tavrin2-abc", "-d", "--dev-name", "Tavrin", "--hostname=阿强",
                  "--rpc-portal", "127.0.0.1:15999"}));
  // The secret travels as an environment pair, which keeps it out of the lists above.
  EXPECT_EQ(secretEnvironment("s3cret"),
            (std::vector<std::pair<std::string, std::string>>{{"ET_NETWORK_SECRET", "s3cret"}}));
}

TEST(ProbeAndCliArguments, AreWhatTheProgramsExpect) {
  EXPECT_EQ(probeArguments("tavrin-probe-00ff", 16000, "tcp://n:1"),
            (Args{"--network-name", "tavrin-probe-00ff", "--no-tun", "--no-listener", "--hostname",
                  "tavrin-probe", "--rpc-portal", "127.0.0.1:16000", "--peers=tcp://n:1"}));
  // The portal goes first and the caller's arguments follow in their order.
  EXPECT_EQ(cliArguments(15888, {"-o", "json", "node"}),
            (Args{"-p", "127.0.0.1:15888", "-o", "json", "node"}));
}

}  // namespace
}  // namespace tavrin
