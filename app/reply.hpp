#pragma once
// The reply writers. Every JSON reply of the local API goes through writeJSON or fail, so that
// the headers, the escaping and the trailing line feed are the same everywhere.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/http_types.hpp"

namespace tavrin {

// Success form: the value as JSON text and a line feed, JSON content type, no caching. Maps
// built as nlohmann::json come out with their keys in ascending byte order; records built as
// ordered_json keep their field order.
Reply writeJSON(const nlohmann::ordered_json& value, int status = 200);

// The success form for JSON text put together from pieces that jsonText wrote (so escaped the
// same way), for replies that reuse text written for an earlier one.
Reply writeJSONText(std::string text, int status = 200);

// Error form: status 400 and {"error": message}.
Reply fail(std::string_view message);

// The guard's plain-text refusals ("forbidden", "POST only").
Reply plainText(int status, std::string_view message);

}  // namespace tavrin
