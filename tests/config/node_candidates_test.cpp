/*
 * Tests the built-in node table, the description given for any address, and the parser that splits
 * an address into its parts. The table tests go through every row and check that the default peers
 * follow from it. The description tests compare a table row with addresses outside the table,
 * using parsePeerUri to find the expected host.
 */
#include "config/node_candidates.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/peer_uri.hpp"

namespace tavrin {
namespace {

TEST(NodeCandidates, TableHoldsOnlyRealHostsOncePerTransport) {
  const auto& table = nodeCandidates();
  ASSERT_FALSE(table.empty());
  std::set<std::string> uris;
  for (const auto& row : table) {
    uris.insert(row.uri);
    EXPECT_TRUE(row.relay == "能中转" || row.relay == "只碰头") << row.uri;
    auto uri = parsePeerUri(row.uri);
    ASSERT_TRUE(uri) << row.uri;
    if (uri->scheme == "ws" || uri->scheme == "wss") {
      EXPECT_EQ(uri->path, "/") << row.uri;
    }
    // A host that can never answer would only fill the core's log with its retries.
    EXPECT_TRUE(uri->host == "public.easytier.top" || uri->host == "public.kkrainbow.top")
        << row.uri;
  }
  // A set drops repeated addresses, so equal sizes prove that no address is listed twice.
  EXPECT_EQ(uris.size(), table.size());
  auto peers = defaultPeers();
  ASSERT_EQ(peers.size(), table.size());
  // The default peers are the table's addresses in table order, so reordering rows changes the
  // defaults too.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(peers[i], table[i].uri);
}

TEST(CandidateInfo, DescribesAnyAddress) {
  const auto& first = nodeCandidates().front();
  auto known = candidateInfo(first.uri);
  EXPECT_EQ(known.name, first.name);
  EXPECT_EQ(known.source, first.source);
  std::string offByOne = first.uri;  // the same host with another port: not in the table
  // Swaps the last digit for 9, or for 8 if it already is 9, so the address always changes: 11010
  // would become 11019. This relies on the first row ending in its port, not in a path.
  offByOne.back() = offByOne.back() == '9' ? '8' : '9';

  struct Case {
    std::string uri;
    std::string name;
  };
  // An unknown address is named by its host, without the brackets of an IPv6 one. Text that gives
  // no host or does not parse is its own name.
  const Case cases[] = {
      {"tcp://203.0.113.9:11010", "203.0.113.9"},
      {"tcp://my.node.example:11010", "my.node.example"},
      {"wss://[2001:db8::1]:443/", "2001:db8::1"},
      {offByOne, parsePeerUri(first.uri)->host},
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
  // The scheme comes back in lower case, and the port stays text, so a missing port is an empty
  // string.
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

  // An empty host still parses; code that needs a host has to check for it.
  auto onlyPort = parsePeerUri("tcp://:11010");
  ASSERT_TRUE(onlyPort);
  EXPECT_EQ(onlyPort->host, "");
  EXPECT_EQ(onlyPort->authority, ":11010");

  // In order: no scheme separator, an empty scheme, a space in the host, an unclosed bracket and a
  // port that is not all digits.
  for (const char* bad : {"1.2.3.4:11010x", "://x", "tcp://a b:1", "tcp://[::1", "tcp://h:1x"}) {
    EXPECT_FALSE(parsePeerUri(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavrin
