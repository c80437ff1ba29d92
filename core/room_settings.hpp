#pragma once
// What of the stored settings reaches a room's core, checked again at every start.
//
// The settings endpoint refuses anything else, but config.json sits in the program folder, which
// an account without administrator rights may be able to write. So the peers and the extra
// switches are sorted once more where the command line is built: what may not reach the core is
// left out with a note, and the room still starts.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct RoomSettings {
  std::vector<std::string> peers;     // addresses the core may be given, at most the list's limit
  std::vector<std::string> switches;  // allowed extra switches, one word each
  std::vector<std::string> notes;     // "[设置] …" lines: what was left out and why
};

[[nodiscard]] RoomSettings vetRoomSettings(const std::vector<std::string>& peers,
                                           std::string_view extraArgs);

}  // namespace tavrin
