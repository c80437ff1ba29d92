// Linux has no embedded web view host: the page always goes to the browser window.
#include "winhost/window.hpp"

namespace tavrin {

Result<void> runNativeWindow(std::string_view, const std::filesystem::path&) {
  return std::unexpected(Error::user("Linux 版没有内置窗口"));
}

bool nativeWindowShown() { return false; }

bool windowOp(std::string_view) { return false; }

}  // namespace tavrin
