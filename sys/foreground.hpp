#pragma once
// Handing the foreground to another process. Windows gives it only to the process the player
// last used: a running instance asked by a second start to show its window would only flash in
// the taskbar, unless the second start (which the player just launched) passes its right on.

#include <cstdint>
#include <optional>

namespace tavrin::sys {

// Lets the process `processId` bring a window of its to the front, until the player's next input;
// without an id, whichever process asks first. Nothing on Linux, where the desktop decides.
void allowForegroundWindow(std::optional<std::uint32_t> processId);

}  // namespace tavrin::sys
