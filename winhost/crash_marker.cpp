#include "winhost/crash_marker.hpp"

#include <system_error>

#include "sys/file.hpp"

namespace tavrin {

std::filesystem::path webviewFolder(const std::filesystem::path& programFolder) {
  return programFolder / "webview";
}

std::filesystem::path crashMarkerPath(const std::filesystem::path& programFolder) {
  return webviewFolder(programFolder) / "native-window-crashed";
}

Result<void> writeCrashMarker(const std::filesystem::path& marker) {
  // Flushed to the disk before the runtime is called: a crash that takes the machine with it
  // still leaves the marker.
  return sys::writeFileAtomically(marker, crashMarkerText);
}

void removeCrashMarker(const std::filesystem::path& marker) {
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
}

}  // namespace tavrin
