#pragma once
// Limits and checks of what the local API may store in the settings or hand to the core. Every
// refusal is the player's text and names what is wrong.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

// The core keeps 32 characters of a host name, so a longer nickname would only be cut there.
inline constexpr std::size_t nicknameLimit = 32;  // characters
inline constexpr std::size_t peerCountLimit = 32;
inline constexpr std::size_t mirrorCountLimit = 8;
inline constexpr std::size_t mirrorUriLimit = 255;  // bytes
inline constexpr std::size_t recentCodeLimit = 5;
// A check tests the built-in nodes and the player's peers; each probe is a core of its own.
inline constexpr std::size_t nodeCheckLimit = 64;

// A nickname already trimmed.
[[nodiscard]] Result<void> checkNickname(std::string_view nickname);
// Entries already trimmed, empty ones dropped.
[[nodiscard]] Result<void> checkPeerList(const std::vector<std::string>& peers);
[[nodiscard]] Result<void> checkMirrorList(const std::vector<std::string>& mirrors);
// The addresses a node check is asked to test, as sent.
[[nodiscard]] Result<void> checkNodeCheckList(const std::vector<std::string>& uris);

}  // namespace tavrin
