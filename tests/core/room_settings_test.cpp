/*
 * Feeds vetRoomSettings mixed good and bad input and checks its three results together: the peers
 * kept, the switches kept and the notes on what was dropped.
 */
#include "core/room_settings.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Lines = std::vector<std::string>;

TEST(VetRoomSettings, KeepsWhatTheCoreMayGetAndSaysWhatWasLeftOut) {
  auto vetted = vetRoomSettings({"tcp://a.example:1", "ring://x", "udp://b.example:2"},
                                "--disable-p2p --socks5 1080");
  EXPECT_EQ(vetted.peers, (Lines{"tcp://a.example:1", "udp://b.example:2"}));
  EXPECT_EQ(vetted.switches, (Lines{"--disable-p2p"}));
  ASSERT_EQ(vetted.notes.size(), 3u);
  EXPECT_EQ(vetted.notes[0],
            "[设置] 没用这个节点：节点地址「ring://x」的协议用不了，只能用 tcp、udp、ws、wss、quic "
            "或 wg");
  EXPECT_TRUE(
      vetted.notes[1].starts_with("[设置] 没交给内核：额外内核参数里的「--socks5」不能用。"));
  // A refused switch does not take its value along: "1080" is judged as a word of its own and gets
  // its own note.
  EXPECT_TRUE(vetted.notes[2].starts_with("[设置] 没交给内核：额外内核参数里的「1080」不能用。"));
}

// A file full of junk keeps its place in the notes small and the command line bounded.
TEST(VetRoomSettings, ListsAndNotesStayBounded) {
  Lines peers;
  for (int i = 1; i <= 40; ++i) peers.push_back("tcp://n.example:" + std::to_string(i));
  for (int i = 0; i < 9; ++i) peers.push_back("bad" + std::to_string(i));
  auto vetted = vetRoomSettings(peers, std::string(513, ' '));
  // Of 40 good peers 32 stay and 8 are cut. The 9 bad ones give five notes and one for the other
  // 4, so 5 + 1 + 1 + 1 makes 8.
  EXPECT_EQ(vetted.peers.size(), 32u);
  EXPECT_EQ(vetted.peers.back(), "tcp://n.example:32");
  EXPECT_TRUE(vetted.switches.empty());
  ASSERT_EQ(vetted.notes.size(), 8u);
  EXPECT_EQ(vetted.notes[5], "[设置] 另外还有 4 个节点地址不合规，也没用");
  EXPECT_EQ(vetted.notes[6], "[设置] 节点超过 32 个，后面的 8 个没用");
  EXPECT_EQ(vetted.notes[7], "[设置] 额外内核参数超过 512 个字符，整段没用");
}

}  // namespace
}  // namespace tavrin
