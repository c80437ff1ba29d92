/*
 * Walks UTF-8 text to trim, count, cut and quote it. Trimming and cutting return views into the
 * caller's bytes, which must outlive them; quoted builds a new string. Counting and cutting both
 * step by sequenceLength, so they agree on where a character ends, even in malformed text.
 */
#include "config/text.hpp"

#include <array>

namespace tavrin {

namespace {

// Length of the UTF-8 sequence starting with this byte; 1 for stray bytes.
std::size_t sequenceLength(unsigned char lead) {
  // Bytes 0x80 to 0xC1 and 0xF5 upward cannot start a sequence, so they fall through to a step of
  // one.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// White space outside ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> wideSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  char c = text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : wideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  char c = text.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : wideSpaces) {
    // The whole encoded space must match, so a character that merely shares its last byte is kept.
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += sequenceLength(static_cast<unsigned char>(text[i]));
  }
  return count;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    i += sequenceLength(static_cast<unsigned char>(text[i]));
  }
  // A sequence cut off at the end can carry i past the size: a lone 0xE4 moves it from 0 to 3,
  // clamped here to 1.
  return text.substr(0, std::min(i, text.size()));
}

std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 40;
  std::string out = "「" + std::string(firstCodePoints(text, shown));
  // Exactly 40 characters get no "…"; 41 do.
  if (codePointCount(text) > shown) out += "…";
  return out + "」";
}

}  // namespace tavrin
