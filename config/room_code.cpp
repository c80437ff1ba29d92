/*
 * Makes room codes, tidies and checks typed ones, and turns a code into a network name and secret.
 * A typed code should go through normalizeCode, then validCode, then roomToNetwork. The derivation
 * stretches the code into one 32-byte key and hashes that key twice under different labels, so the
 * result depends only on the code and the constants below.
 */
#include "config/room_code.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "config/text.hpp"
#include "sys/crypto.hpp"

namespace tavrin {

namespace {

// Every instance ever released must use these same values, or players of different versions
// land in different networks: never change them.
constexpr std::string_view derivationSalt = "tavrin-room-v2";  // 14 bytes
constexpr std::string_view nameLabel = "net:";                 // 4 bytes
constexpr std::string_view secretLabel = "secret:";            // 7 bytes
constexpr uint32_t derivationRounds = 200'000;
static_assert(derivationSalt.size() == 14 && nameLabel.size() == 4 && secretLabel.size() == 7);

// The label goes in front of the key, so one key gives two unrelated digests, and the name, which
// is not secret, does not reveal the secret.
sys::Sha256Digest labelledDigest(std::string_view label, std::span<const std::byte> key) {
  std::vector<std::byte> input(sys::bytesOf(label).begin(), sys::bytesOf(label).end());
  input.insert(input.end(), key.begin(), key.end());
  return sys::sha256(input);
}

}  // namespace

Result<std::string> newRoomCode() {
  // Rejection sampling: of the 256 byte values only the first 248 (8 x 31) are used, so every
  // character is equally likely.
  constexpr unsigned alphabetSize = roomCodeAlphabet.size();
  constexpr unsigned usable = 256 / alphabetSize * alphabetSize;
  std::string code;
  while (code.size() < roomCodeLength) {
    std::array<std::byte, 16> random{};
    if (auto ok = sys::secureRandom(random); !ok) return std::unexpected(ok.error());
    for (std::byte b : random) {
      auto value = std::to_integer<unsigned>(b);
      // Byte 247 gives 247 % 31 = 30, the last character; 248 to 255 would wrap to 0 to 7 and
      // favour A to H.
      if (value >= usable) continue;
      code.push_back(roomCodeAlphabet[value % alphabetSize]);
      if (code.size() == roomCodeLength) break;
    }
  }
  return code;
}

std::string normalizeCode(std::string_view typed) {
  std::string code;
  for (char c : trimSpace(typed)) {
    if (c == ' ' || c == '-') continue;
    code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return code;
}

bool validCode(std::string_view code) {
  return code.size() == roomCodeLength && std::ranges::all_of(code, [](char c) {
           return roomCodeAlphabet.find(c) != std::string_view::npos;
         });
}

// Hashes the bytes as given and does not check them: "abc234" and "ABC234" lead to different
// networks, so pass a normalized, valid code.
Result<NetworkCredentials> roomToNetwork(std::string_view code) {
  auto key =
      sys::pbkdf2HmacSha256(sys::bytesOf(code), sys::bytesOf(derivationSalt), derivationRounds, 32);
  if (!key) return std::unexpected(key.error());
  auto name = labelledDigest(nameLabel, *key);
  auto secret = labelledDigest(secretLabel, *key);
  return NetworkCredentials{
      .name = "tavrin2-" + sys::toHex(std::span(name).first(12)),
      .secret = sys::toHex(secret),
  };
}

}  // namespace tavrin
