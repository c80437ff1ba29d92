#pragma once
// Paths and the program's UTF-8 text. On Windows a path's narrow string is in the ANSI code page
// (and throws on characters outside it), so every conversion goes through UTF-8 explicitly.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

[[nodiscard]] inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

[[nodiscard]] inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavrin
