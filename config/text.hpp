#pragma once
// Small UTF-8 text helpers shared by the settings and the endpoints.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Removes Unicode white space (ASCII blanks, tabs and line breaks, no-break and ideographic
// spaces, ...) at both ends. Players often paste text with a full-width space around it.
std::string_view trimSpace(std::string_view text);

// Number of code points; an invalid byte counts as one.
std::size_t codePointCount(std::string_view text);

// The first `count` code points of the text (all of it when shorter).
std::string_view firstCodePoints(std::string_view text, std::size_t count);

// The text between 「」 for an error message, cut to 40 characters with "…" after a cut, so that
// a refused entry of any size can be named. Given a std::string, call it as tavrin::quoted:
// argument-dependent lookup prefers std::quoted wherever <iomanip> is visible.
std::string quoted(std::string_view text);

}  // namespace tavrin
