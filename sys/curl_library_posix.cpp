#include "sys/curl_library_posix.hpp"

#include <dlfcn.h>

#include <string>

namespace tavrin::sys {

namespace {

// Debian and Ubuntu call the package libcurl4; the command is what a player can paste.
constexpr const char* kInstallHint = "（Debian/Ubuntu 上运行 sudo apt install libcurl4）";

}  // namespace

// The loader's own words (a file that is not there, or a library it needs) are left out: whatever
// they say, installing the package is the cure, and a player reads the message whole only when it
// has no detail behind it.
Result<CurlLibrary> openCurlLibrary(std::span<const char* const> names) {
  for (const char* name : names) {
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return CurlLibrary{library, name};
  }
  return std::unexpected(
      Error::user(std::string("找不到下载用的 libcurl 库，请先安装 libcurl4") + kInstallHint));
}

Error curlTooOldError(std::string_view library, std::string_view function) {
  return Error::user(std::string("系统里的 ") + std::string(library) + " 太旧（没有 " +
                     std::string(function) + "），请更新 libcurl4" + kInstallHint);
}

Error curlStartError(std::string_view detail) {
  return Error::of(ErrorKind::other, "libcurl 库启动失败", std::string(detail));
}

}  // namespace tavrin::sys
