/*
 * Hands back a copy of the stored JSON text for as long as the same lines keep coming.
 */
#include "app/list_text_cache.hpp"

#include <nlohmann/json.hpp>

#include "config/json_text.hpp"

namespace tavrin {

std::string ListTextCache::of(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  // An empty first list equals the initial lines_, so only valid_ gets its "null" written.
  if (!valid_ || lines != lines_) {
    text_ = lines.empty() ? std::string("null") : jsonText(nlohmann::ordered_json(lines));
    lines_ = lines;
    valid_ = true;
  }
  return text_;
}

}  // namespace tavrin
