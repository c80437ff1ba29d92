#pragma once
// A second start of the program hands over to the instance already serving the page.
//
// The port may be held by some other program instead: one that grabbed it while an earlier copy
// let it go for the elevation prompt, say. Such a program must get neither the hand-off nor the
// player's trust, so a second start never opens a page itself: the running instance opens its own
// window (it alone holds the page's key), and every failure is told to the player.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sys/error.hpp"

namespace tavrin {

// Whether the hand-off may go to the port's holder: when the system named it, only to our own
// program file; when either program is unknown (the system cannot say), it goes ahead, since
// asking to show a window gives the holder nothing.
[[nodiscard]] bool mayHandOffTo(
    const std::optional<std::filesystem::path>& holder,
    const std::optional<std::filesystem::path>& ourProgram,
    const std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>& sameFile);

// The player's text when the hand-off cannot be made: `otherProgram` is the holder that is not
// Tavrin, when it is known; otherwise the holder did not answer as a running Tavrin does.
[[nodiscard]] std::string handOffFailureText(std::uint16_t port,
                                             const std::optional<std::filesystem::path>& otherProgram);

// Asks the instance that holds `port` on 127.0.0.1 to show its window. An error with the text for
// the player when the holder is another program (it is not asked at all), or when it gives no
// 200 within `limit`.
[[nodiscard]] Result<void> handOffToRunningInstance(
    std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tavrin
