#pragma once
// Failure texts that carry a COM result code.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

// The text followed by the code in full-width brackets: "…（0x80070002）", eight upper-case
// hexadecimal digits, as a player reads it out to someone helping.
[[nodiscard]] std::string withHresult(std::string_view text, std::uint32_t code);

}  // namespace tavrin
