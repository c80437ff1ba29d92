/*
 * Tests the check that node addresses must pass, with accepted forms in one test and refused ones
 * in the other. Refusals are compared with the complete message, which also fixes which complaint
 * wins when several could apply.
 */
#include "config/peer_uri.hpp"

#include <gtest/gtest.h>

#include "config/node_candidates.hpp"

namespace tavrin {
namespace {

TEST(CheckPeerUri, TakesTheTransportsOfTheCoreWithAHost) {
  // The port is optional, 65535 is still valid, and the scheme may be in upper case.
  for (const char* uri : {"tcp://1.2.3.4:11010", "udp://node.example:11010", "ws://n.example/",
                          "wss://n.example:443/path", "quic://[2001:db8::1]:11012",
                          "wg://n.example:11011", "TCP://n.example", "tcp://n.example:65535"}) {
    EXPECT_TRUE(checkPeerUri(uri)) << uri << ": " << checkPeerUri(uri).error().message;
  }
  // The built-in nodes must pass the same check that typed addresses do.
  for (const auto& candidate : nodeCandidates()) EXPECT_TRUE(checkPeerUri(candidate.uri));
}

TEST(CheckPeerUri, RefusesOtherSchemesOptionsAndWhatTheCoreWouldSplit) {
  struct Case {
    std::string uri;
    std::string error;
  };
  const std::string schemes = "的协议用不了，只能用 tcp、udp、ws、wss、quic 或 wg";
  // A numeric port outside 1 to 65535 gets the port message, but `x1` is no number and gets the
  // format message. Text before `://` that begins with a dash is a format error, not an unknown
  // scheme.
  const Case cases[] = {
      {"1.2.3.4:11010", "节点地址要带协议，比如 tcp://1.2.3.4:11010"},
      {"http://n.example/peers.txt", "节点地址「http://n.example/peers.txt」" + schemes},
      {"txt://n.example", "节点地址「txt://n.example」" + schemes},
      {"unix:///run/x.sock", "节点地址「unix:///run/x.sock」" + schemes},
      {"ring://x", "节点地址「ring://x」" + schemes},
      {"faketcp://n.example:11013", "节点地址「faketcp://n.example:11013」" + schemes},
      // Read as options by the core if it were ever split off.
      {"--listeners=tcp://0.0.0.0:1",
       "节点地址「--listeners=tcp://0.0.0.0:1」格式不对，比如 tcp://1.2.3.4:11010"},
      {"-ltcp://0.0.0.0:1", "节点地址「-ltcp://0.0.0.0:1」格式不对，比如 tcp://1.2.3.4:11010"},
      {"tcp://a:1 -l", "节点地址「tcp://a:1 -l」里不能有空格、逗号或控制字符"},
      {"tcp://a:1,udp://b:2", "节点地址「tcp://a:1,udp://b:2」里不能有空格、逗号或控制字符"},
      {"tcp://a:1\n", "节点地址「tcp://a:1\n」里不能有空格、逗号或控制字符"},
      {"tcp:///path", "节点地址「tcp:///path」少了主机，比如 tcp://1.2.3.4:11010"},
      {"tcp://a:0", "节点地址「tcp://a:0」的端口不对，要在 1 到 65535 之间"},
      {"tcp://a:65536", "节点地址「tcp://a:65536」的端口不对，要在 1 到 65535 之间"},
      {"tcp://a:x1", "节点地址「tcp://a:x1」格式不对，比如 tcp://1.2.3.4:11010"},
  };
  for (const auto& c : cases) {
    auto checked = checkPeerUri(c.uri);
    ASSERT_FALSE(checked) << c.uri;
    EXPECT_EQ(checked.error().message, c.error) << c.uri;
  }
  // 6 + 250 + 10 characters make 266, over the limit of 255. The message quotes only the first 40.
  const std::string longUri = "tcp://" + std::string(250, 'a') + ".example:1";
  EXPECT_EQ(checkPeerUri(longUri).error().message,
            "节点地址太长了（最多 255 个字符）：「" + longUri.substr(0, 40) + "…」");
}

}  // namespace
}  // namespace tavrin
