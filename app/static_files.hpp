#pragma once
// The page's files, compiled into the program from ui/ and served from memory.

#include <optional>
#include <string_view>
#include <vector>

#include "app/http_types.hpp"

namespace tavrin {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/, with "/" separators: "index.html", "icons/256.png"
  std::string_view data;
};

// Defined in the source generated at build time.
const std::vector<EmbeddedFile>& embeddedFiles();

// The file for a request path ("/" is index.html), with its content type; nullopt when the path
// names no file. Lookup is exact: there is no folder on disk to escape from.
std::optional<Reply> staticFile(std::string_view path);

}  // namespace tavrin
