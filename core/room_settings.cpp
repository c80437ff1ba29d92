/*
 * Sorts the stored peers and extra switches into what the core may be given and notes on what was
 * left out. Peers are judged one by one, the switch text is first measured as a whole, and
 * refusals of both kinds go through one helper that caps their notes. A refused value costs a
 * note, never an error.
 */
#include "core/room_settings.hpp"

#include "config/core_switches.hpp"
#include "config/peer_uri.hpp"
#include "config/settings_check.hpp"

namespace tavrin {

namespace {

// A file full of junk must not push everything else out of the notes.
constexpr std::size_t notesPerKind = 5;

void noteRefused(std::vector<std::string>& notes, const std::vector<std::string>& reasons,
                 std::string_view prefix, std::string_view what) {
  for (std::size_t i = 0; i < reasons.size() && i < notesPerKind; ++i) {
    notes.push_back(std::string(prefix) + reasons[i]);
  }
  // With 8 reasons, five get a line each and this one counts the other 3.
  if (reasons.size() > notesPerKind) {
    notes.push_back("[设置] 另外还有 " + std::to_string(reasons.size() - notesPerKind) + " 个" +
                    std::string(what) + "不合规，也没用");
  }
}

}  // namespace

RoomSettings vetRoomSettings(const std::vector<std::string>& peers, std::string_view extraArgs) {
  RoomSettings vetted;
  std::vector<std::string> refusedPeers;
  std::size_t beyondLimit = 0;
  for (const auto& peer : peers) {
    if (auto checked = checkPeerUri(peer); !checked) {
      refusedPeers.push_back(checked.error().message);
    } else if (vetted.peers.size() == peerCountLimit) {
      // Only accepted peers count towards the limit, so refused ones take no place from later good
      // ones.
      ++beyondLimit;
    } else {
      vetted.peers.push_back(peer);
    }
  }
  noteRefused(vetted.notes, refusedPeers, "[设置] 没用这个节点：", "节点地址");
  if (beyondLimit > 0) {
    vetted.notes.push_back("[设置] 节点超过 " + std::to_string(peerCountLimit) + " 个，后面的 " +
                           std::to_string(beyondLimit) + " 个没用");
  }

  if (extraArgs.size() > extraArgsLimit) {
    vetted.notes.push_back("[设置] 额外内核参数超过 " + std::to_string(extraArgsLimit) +
                           " 个字符，整段没用");
    // The text is dropped whole, as a cut could split a switch; the peers vetted above still
    // count.
    return vetted;
  }
  auto sorted = sortCoreSwitches(extraArgs);
  vetted.switches = std::move(sorted.words);
  std::vector<std::string> refusedSwitches;
  for (const auto& refused : sorted.refused) refusedSwitches.push_back(refused.reason);
  noteRefused(vetted.notes, refusedSwitches, "[设置] 没交给内核：", "额外内核参数");
  return vetted;
}

}  // namespace tavrin
