#include "core/easytier_command.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Args = std::vector<std::string>;

TEST(RoomArguments, KeepTheirOrder) {
  RoomCommand command{.networkName = "tavrin2-abc",
                      .networkSecret = "s3cret",
                      .hostname = "阿强",
                      .rpcPort = 15999,
                      .peers = {"tcp://1.2.3.4:11010", "wss://node.example/"},
                      .extraArgs = "  --mtu 1300\t\t--no-ipv6 \n "};
  EXPECT_EQ(
      roomArguments(command),
      (Args{"--network-name", "tavrin2-abc", "--network-secret", "s3cret", "-d", "--dev-name",
            "Tavrin", "--hostname=阿强", "--rpc-portal", "127.0.0.1:15999", "-p",
            "tcp://1.2.3.4:11010", "-p", "wss://node.example/", "--mtu", "1300", "--no-ipv6"}));

  command.peers.clear();
  command.extraArgs = "   ";
  EXPECT_EQ(roomArguments(command),
            (Args{"--network-name", "tavrin2-abc", "--network-secret", "s3cret", "-d", "--dev-name",
                  "Tavrin", "--hostname=阿强", "--rpc-portal", "127.0.0.1:15999"}));
}

TEST(ProbeAndCliArguments, AreWhatTheProgramsExpect) {
  EXPECT_EQ(probeArguments("tavrin-probe-00ff", "00ffp", 16000, "tcp://n:1"),
            (Args{"--network-name", "tavrin-probe-00ff", "--network-secret", "00ffp", "--no-tun",
                  "--no-listener", "--hostname", "tavrin-probe", "--rpc-portal", "127.0.0.1:16000",
                  "-p", "tcp://n:1"}));
  EXPECT_EQ(cliArguments(15888, {"-o", "json", "node"}),
            (Args{"-p", "127.0.0.1:15888", "-o", "json", "node"}));
}

}  // namespace
}  // namespace tavrin
