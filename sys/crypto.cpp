// The platform-neutral part of the crypto facility.
#include "sys/crypto.hpp"

namespace tavrin::sys {

std::string toHex(std::span<const std::byte> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (std::byte b : data) {
    auto value = std::to_integer<unsigned>(b);
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0xF]);
  }
  return text;
}

}  // namespace tavrin::sys
