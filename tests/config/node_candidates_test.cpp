/*
 * Tests the built-in table of nodes, the description of any address, and the splitter for node
 * addresses. The table test sends each row through that same splitter, so a row that does not
 * parse fails here. An address that is not in the table still gets a description, named after its
 * host or, failing that, after its own text.
 */
#include "config/node_candidates.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/peer_uri.hpp"

namespace tavrin {
namespace {

TEST(NodeCandidates, TableHasItsFixedShape) {
  const auto& table = nodeCandidates();
  ASSERT_EQ(table.size(), 17u);
  // A set drops duplicates, so its size of 17 at the end proves that no address is listed twice.
  std::set<std::string> uris;
  for (const auto& row : table) {
    uris.insert(row.uri);
    EXPECT_TRUE(row.relay == "能中转" || row.relay == "只碰头") << row.uri;
    auto uri = parsePeerUri(row.uri);
    // This has to be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(uri) << row.uri;
    if (uri->scheme == "ws" || uri->scheme == "wss") {
      EXPECT_EQ(uri->path, "/") << row.uri;
    }
    // Unconfirmed hosts are kept under the reserved domain that can never be registered.
    bool documented = uri->host == "public.easytier.top" || uri->host == "public.kkrainbow.top";
    EXPECT_TRUE(documented || uri->host.ends_with(".invalid")) << row.uri;
  }
  EXPECT_EQ(uris.size(), 17u);
  EXPECT_EQ(defaultPeers().size(), 17u);
  EXPECT_EQ(defaultPeers().front(), table.front().uri);
}

TEST(CandidateInfo, DescribesAnyAddress) {
  const auto& first = nodeCandidates().front();
  auto known = candidateInfo(first.uri);
  EXPECT_EQ(known.name, first.name);
  EXPECT_EQ(known.source, first.source);

  struct Case {
    std::string uri;
    std::string name;
  };
  const Case cases[] = {
      {"tcp://203.0.113.9:11010", "203.0.113.9"},
      {"tcp://my.node.example:11010", "my.node.example"},
      {"wss://[2001:db8::1]:443/", "2001:db8::1"},
      {first.uri + "x", parsePeerUri(first.uri)->host},  // one character off: not in the table
      {"not a uri", "not a uri"},
      {"tcp://", "tcp://"},
      {"tcp://host:port", "tcp://host:port"},
  };
  for (const auto& c : cases) {
    auto info = candidateInfo(c.uri);
    EXPECT_EQ(info.uri, c.uri);
    EXPECT_EQ(info.name, c.name) << c.uri;
    EXPECT_EQ(info.relay, "没说明") << c.uri;
    EXPECT_EQ(info.source, "你自己加的") << c.uri;
  }
}

TEST(PeerUri, SplitsWhatTheCoreIsGiven) {
  auto uri = parsePeerUri("TCP://1.2.3.4:11010");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, "tcp");
  EXPECT_EQ(uri->host, "1.2.3.4");
  EXPECT_EQ(uri->port, "11010");
  EXPECT_EQ(uri->authority, "1.2.3.4:11010");

  auto noPort = parsePeerUri("wss://node.example/path");
  ASSERT_TRUE(noPort);
  EXPECT_EQ(noPort->host, "node.example");
  EXPECT_EQ(noPort->port, "");
  EXPECT_EQ(noPort->path, "/path");

  // Splitting is more lenient than checkPeerUri: a missing host or port comes back as an empty
  // string, not as a failure.
  auto onlyPort = parsePeerUri("tcp://:11010");
  ASSERT_TRUE(onlyPort);
  EXPECT_EQ(onlyPort->host, "");
  EXPECT_EQ(onlyPort->authority, ":11010");

  for (const char* bad : {"1.2.3.4:11010x", "://x", "tcp://a b:1", "tcp://[::1", "tcp://h:1x"}) {
    EXPECT_FALSE(parsePeerUri(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavrin
