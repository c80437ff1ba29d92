#pragma once
// Who the program works for. Elevated on Linux through pkexec or sudo, the process runs as root,
// but its files meant for the player and its browser window belong to the account that asked.

#include <optional>

namespace tavrin::sys {

// The user id of the account that started the program elevated on its behalf: on Linux the one
// pkexec or sudo names (PKEXEC_UID, then SUDO_UID), when the process runs as root and that id is
// not root's own. nullopt otherwise, and always on Windows, where the elevated process already
// runs as the player's own account.
[[nodiscard]] std::optional<unsigned> startingUserId();

}  // namespace tavrin::sys
