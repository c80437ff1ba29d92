#include "config/json_text.hpp"

#include <algorithm>

namespace tavrin {

std::string jsonText(const nlohmann::ordered_json& value, int indent) {
  std::string text =
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Outside strings JSON text never contains these three characters, so every occurrence is
  // inside a string and can be escaped in place. Most texts (every status poll) hold none.
  const auto special = [](char c) { return c == '<' || c == '>' || c == '&'; };
  if (std::ranges::none_of(text, special)) return text;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tavrin
