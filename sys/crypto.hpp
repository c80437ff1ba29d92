#pragma once
// Hashing, key derivation and secure random bytes of the OS layer (OpenSSL on Linux, BCrypt on
// Windows). All functions are thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

using Sha256Digest = std::array<std::byte, 32>;

// SHA-256 of the bytes. Cannot fail for in-memory input.
Sha256Digest sha256(std::span<const std::byte> data);

// PBKDF2 with HMAC-SHA-256.
[[nodiscard]] Result<std::vector<std::byte>> pbkdf2HmacSha256(std::span<const std::byte> password,
                                                              std::span<const std::byte> salt,
                                                              uint32_t iterations,
                                                              std::size_t outputLength);

// Fills the buffer from the operating system's cryptographically secure source.
[[nodiscard]] Result<void> secureRandom(std::span<std::byte> out);

// Lower-case hexadecimal form, high half of each byte first.
std::string toHex(std::span<const std::byte> data);

inline std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace tavrin::sys
