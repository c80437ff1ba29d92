/*
 * Looks up one query parameter by walking the pairs from left to right and decoding names and
 * values as form text.
 */
#include "app/http_types.hpp"

namespace tavrin {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank and "%XX" a byte; a broken escape stays as written.
std::string decodeComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It is not looked at again, so it does not
      // become a blank.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::queryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    // Split before decoding, so an escaped "%26" stays inside its value.
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (decodeComponent(key) != name) continue;
    // A name without "=" gives empty text, which callers can tell from an absent parameter.
    return eq == std::string_view::npos ? std::string{} : decodeComponent(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace tavrin
