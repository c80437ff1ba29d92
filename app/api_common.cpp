#include <sstream>

#include "app/endpoints.hpp"
#include "app/reply.hpp"

namespace tavrin {

std::optional<nlohmann::json> readJsonBody(std::string_view body) {
  // Like a streaming decoder: one value is read and whatever follows it is left alone.
  std::istringstream in{std::string(body)};
  try {
    nlohmann::json value;
    in >> value;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Reply okReply() { return writeJSON(nlohmann::json{{"ok", true}}); }

}  // namespace tavrin
