#pragma once
// JSON text as the program writes it everywhere: never fails on bad UTF-8 (core output can be in
// any encoding, so invalid bytes become U+FFFD), and "<", ">", "&" inside strings are written as
// \u003c, \u003e, \u0026 so a reply can never be read as markup.

#include <string>

#include <nlohmann/json.hpp>

namespace tavrin {

// indent < 0: compact; otherwise that many spaces per level.
std::string jsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace tavrin
