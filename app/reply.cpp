/*
 * Builds replies in layers: fail wraps its message for writeJSON, which makes text for
 * writeJSONText, where status, headers and line feed are added.
 */
#include "app/reply.hpp"

#include "config/json_text.hpp"

namespace tavrin {

Reply writeJSON(const nlohmann::ordered_json& value, int status) {
  return writeJSONText(jsonText(value), status);
}

Reply writeJSONText(std::string text, int status) {
  text += '\n';
  return Reply{.status = status,
               .headers = {{"Content-Type", "application/json; charset=utf-8"},
                           {"Cache-Control", "no-store"}},
               .body = std::move(text)};
}

Reply fail(std::string_view message) {
  // The message may hold quotes or line breaks, since jsonText escapes it on the way out.
  return writeJSON(nlohmann::ordered_json{{"error", message}}, 400);
}

Reply plainText(int status, std::string_view message) {
  // nosniff keeps a browser from treating the text as another type, such as HTML.
  return Reply{.status = status,
               .headers = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"X-Content-Type-Options", "nosniff"}},
               .body = std::string(message) + "\n"};
}

}  // namespace tavrin
