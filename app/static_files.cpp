/*
 * Answers a request path from files held in memory. The path becomes a name relative to the
 * embedded root, an index built on first use finds its bytes, and the name's suffix picks the
 * Content-Type. The reply owns copies of both, while the index only holds views.
 */
#include "app/static_files.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavrin {

namespace {

std::string_view contentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (auto [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// The views point into what embeddedFiles() returns, so that vector must stay alive and unchanged.
// If a path occurs twice, emplace keeps the first.
const std::unordered_map<std::string_view, std::string_view>& fileIndex() {
  static const auto index = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& file : embeddedFiles()) map.emplace(file.path, file.data);
    return map;
  }();
  return index;
}

}  // namespace

std::optional<Reply> staticFile(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  // The check above also refuses an empty path, on which substr(1) would throw. "/" must become
  // "index.html" before contentType sees it, or it would get application/octet-stream.
  std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  auto found = fileIndex().find(name);
  if (found == fileIndex().end()) return std::nullopt;
  return Reply{.status = 200,
               .headers = {{"Content-Type", std::string(contentType(name))},
                           {"X-Content-Type-Options", "nosniff"},
                           // Revalidate on every load so a new version's page shows at once.
                           {"Cache-Control", "no-cache"}},
               .body = std::string(found->second)};
}

}  // namespace tavrin
