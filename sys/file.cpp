// The platform-neutral part of the file facility.
#include <fstream>
#include <sstream>

#include "sys/file.hpp"
#include "sys/path_text.hpp"

namespace tavrin::sys {

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  // Binary mode keeps CRLF bytes unchanged on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::of(ErrorKind::io, "读文件失败", pathToUtf8(path)));
  std::ostringstream content;
  // An empty file sets failbit on content, not on in, so it yields an empty string, not an error.
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(Error::of(ErrorKind::io, "读文件失败", pathToUtf8(path)));
  return content.str();
}

}  // namespace tavrin::sys
