#pragma once
// Room codes and the EasyTier credentials every player derives from them on their own.

#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin {

// The 31 characters a code is made of: no I, L, O, 0 or 1, which players mix up when reading aloud.
inline constexpr std::string_view roomCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t roomCodeLength = 6;

// Six characters drawn uniformly from the alphabet with the system's secure random source.
// Errors only when that source fails.
[[nodiscard]] Result<std::string> newRoomCode();

// Cleans a typed code: trims white space at both ends, upper-cases, drops blanks and hyphens.
std::string normalizeCode(std::string_view typed);

// True for exactly six alphabet characters.
bool validCode(std::string_view code);

struct NetworkCredentials {
  std::string name;    // "tavrin2-" and 24 hex digits; not secret
  std::string secret;  // 64 hex digits; never written to disk or sent to the page
};

// Slow on purpose (PBKDF2, 200 000 rounds): run it without holding any lock.
[[nodiscard]] Result<NetworkCredentials> roomToNetwork(std::string_view code);

}  // namespace tavrin
