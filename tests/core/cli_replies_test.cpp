/*
 * Tests the functions that read what the command-line tool prints: the node's own address, the
 * member table, the sign of a first remote connection, and text with terminal colour codes. Each
 * test feeds fixed replies, including damaged or unexpected ones, and compares the result. Bad
 * input has to give an empty result, not an exception.
 */
#include "core/cli_replies.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using nlohmann::json;

TEST(ParseNodeIP, ReadsTheAddressWithoutItsPrefix) {
  struct Case {
    const char* reply;
    const char* address;
  };
  // Spaces and the prefix length are removed, and an IPv4 address in IPv6 form keeps its spelling.
  // A plain IPv6 address, a value that is not a string or a reply that is not a JSON object gives
  // an empty string.
  const Case cases[] = {
      {R"({"peer_id":1,"ipv4_addr":"10.0.0.5/24","hostname":"a"})", "10.0.0.5"},
      {R"({"ipv4_addr":" 10.126.126.1 "})", "10.126.126.1"},
      {R"({"ipv4_addr":"::ffff:10.0.0.7/120"})", "::ffff:10.0.0.7"},
      {R"({"ipv4_addr":""})", ""},
      {R"({"ipv4_addr":"fd00::1/64"})", ""},
      {R"({"ipv4_addr":"not an address"})", ""},
      {R"({"ipv4_addr":{"addr":167772165}})", ""},
      {R"({"hostname":"no address yet"})", ""},
      {"Error: failed to get manage client", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNodeIP(c.reply), c.address) << c.reply;
}

TEST(GetStr, TakesTheFirstUsableKey) {
  auto row = json::parse(R"({"a":null,"b":"","c":{},"d":[1],"e":true,"f":1,"g":12.5,"h":0.25,
                             "i":"text","j":-3,"k":1e21})");
  struct Case {
    // An initializer_list does not own its elements. They live as long as the cases array because
    // each list is written directly in its initializer.
    std::initializer_list<std::string_view> keys;
    const char* value;
  };
  // Null, an empty string, an object and an array are passed over, so the first case reaches "i".
  // Large numbers are written out in digits, without an exponent.
  const Case cases[] = {
      {{"a", "b", "c", "d", "i"}, "text"},
      {{"e"}, "true"},
      {{"f"}, "1"},
      {{"g"}, "12.5"},
      {{"h"}, "0.25"},
      {{"j"}, "-3"},
      {{"missing", "a"}, ""},
      {{"k"}, "1000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(getStr(row, c.keys), c.value) << *c.keys.begin();
}

TEST(ParsePeers, TurnsRowsIntoMembers) {
  // The raw string needs the delimiter x because "relay(2)" contains a parenthesis followed by a
  // quote, which would end a plain one.
  auto reply = json::parse(R"x([
    {"cidr":"10.126.126.1/24","ipv4":"10.126.126.1","hostname":"alice","cost":"Local","lat_ms":"-"},
    {"ipv4":"","hostname":"PublicServer_relay","cost":"p2p","lat_ms":"27.80"},
    {"ipv4":"10.126.126.2","hostname":"bob","cost":"p2p","lat_ms":"0.4"},
    {"ipv4":"10.126.126.3/24","host_name":"carol","cost":"relay(2)","lat_ms":"12.5"},
    {"ipv4":"10.126.126.4","name":"dave","cost":1,"latency_ms":12.6},
    {"ipv4":"10.126.126.5","hostname":"erin","cost":2,"latency":"-"},
    {"ipv4":"10.126.126.6","hostname":"frank","lat_ms":"slow"},
    {"ipv4":"10.126.126.7","hostname":"gina","cost":"P2P","lat_ms":-4},
    {"ipv4":"10.126.126.8","hostname":"hank","cost":"relay(3)","lat_ms":"0.00"},
    {"ipv4":"10.126.126.9","hostname":"ivy","cost":"p2p","lat_ms":"0.01"},
    {"ipv4":"","hostname":"nobody","cost":"self-LOCAL-ish"},
    "not a row", 42
  ])x");
  // Members keep the order of the reply. The PublicServer_ row, remote and without an address, is
  // left out, while nobody stays because its cost contains "local" in some letter case. Costs 1
  // and 2 mean the same as p2p and relay. A latency of 0.4 gives "<1 ms" and 12.6 gives "13 ms";
  // zero or a negative number gives nothing, and other text is kept.
  std::vector<Peer> expected{
      {"alice", "10.126.126.1", "-", "本机", true},
      {"bob", "10.126.126.2", "<1 ms", "直连", false},
      {"carol", "10.126.126.3", "12 ms", "中转", false},  // ties go to the even neighbour
      {"dave", "10.126.126.4", "13 ms", "直连", false},
      {"erin", "10.126.126.5", "-", "中转", false},
      {"frank", "10.126.126.6", "slow", "", false},
      {"gina", "10.126.126.7", "", "直连", false},
      {"hank", "10.126.126.8", "", "中转", false},  // not measured yet: no number
      {"ivy", "10.126.126.9", "<1 ms", "直连", false},
      {"nobody", "", "", "本机", true},
  };
  EXPECT_EQ(parsePeers(reply), expected);
}

TEST(ParsePeers, FindsTheRowsWhereverTheyAre) {
  EXPECT_EQ(parsePeers(json::parse(R"({"list":[{"ipv4":"10.0.0.2","cost":"p2p"}]})")).size(), 1u);
  EXPECT_TRUE(parsePeers(json::parse("[]")).empty());
  EXPECT_TRUE(parsePeers(json::parse(R"({"count":3})")).empty());
  EXPECT_TRUE(parsePeers(json::parse(R"("text")")).empty());
}

TEST(Handshaked, WantsARemoteRow) {
  struct Case {
    const char* reply;
    std::optional<std::string> latency;
  };
  // No value means no remote row yet; an empty string means there is one, but without a measured
  // latency. Callers must keep the two apart. A PublicServer_ row counts here although parsePeers
  // leaves it out, and a row with an empty cost does not count.
  const Case cases[] = {
      {R"([{"cost":"Local","lat_ms":"-"}])", std::nullopt},
      {R"([{"cost":"Local"},{"cost":"","lat_ms":"3"}])", std::nullopt},
      {R"([{"cost":"Local"},{"hostname":"PublicServer_x","cost":"p2p","lat_ms":"27.80"}])",
       "28 ms"},
      {R"x([{"cost":"relay(2)","lat_ms":"0.3"}])x", "<1 ms"},
      {R"x([{"cost":"relay(2)","lat_ms":"0.00"}])x", ""},
      {R"([{"cost":"p2p","lat_ms":"-"}])", ""},
      {R"([{"cost":"p2p"}])", ""},
      {"no json", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handshaked(c.reply), c.latency) << c.reply;
}

TEST(StripTerminalCodes, LeavesOnlyTheText) {
  EXPECT_EQ(stripTerminalCodes("\x1b[32mword\x1b[0m"), "word");
  EXPECT_EQ(stripTerminalCodes("a\x1b[1;31mb\x1b[Kc"), "abc");
  // Only a complete sequence is removed. A space after the bracket, or text that ends before the
  // closing letter, leaves the characters as they were.
  EXPECT_EQ(stripTerminalCodes("keep \x1b[ this"), "keep \x1b[ this");
  EXPECT_EQ(stripTerminalCodes("\x1b[12"), "\x1b[12");
  EXPECT_EQ(stripTerminalCodes("no codes 中文"), "no codes 中文");
}

}  // namespace
}  // namespace tavrin
