// The platform-neutral part of the file facility.
#include <fstream>
#include <sstream>

#include "sys/file.hpp"

namespace tavrin::sys {

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::of(ErrorKind::io, "读文件失败", path.string()));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(Error::of(ErrorKind::io, "读文件失败", path.string()));
  return content.str();
}

}  // namespace tavrin::sys
