/*
 * Appends a result code to a message, filling digits from the right: 5 becomes 0x00000005, leading
 * zeros kept.
 */
#include "winhost/hresult_text.hpp"

namespace tavrin {

std::string withHresult(std::string_view text, std::uint32_t code) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, code >>= 4) hex[static_cast<std::size_t>(i)] = digits[code & 0xF];
  return std::string(text) + "（0x" + hex + "）";
}

}  // namespace tavrin
