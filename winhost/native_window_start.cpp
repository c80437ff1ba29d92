/*
 * Gathers the paths the native window needs, or returns the first failing check's reason as the
 * error, before the runtime is loaded.
 */
#include "winhost/native_window_start.hpp"

#include <system_error>

#include "winhost/crash_marker.hpp"

namespace tavrin {

Result<NativeWindowStart> prepareNativeWindow(
    const std::filesystem::path& programFolder, const EnvironmentLookup& environment,
    const std::function<InstallFolders()>& installFolders) {
  if (auto edge = environment("TAVRIN_EDGE_WINDOW"); edge && !edge->empty()) {
    return std::unexpected(Error::user("已设置使用 Edge 窗口"));
  }
  NativeWindowStart start{
      .webviewFolder = webviewFolder(programFolder),
      .crashMarker = crashMarkerPath(programFolder),
  };
  // Shared by both calls so that a file-system error does not throw: when exists cannot tell, it
  // returns false and the marker counts as absent.
  std::error_code ignored;
  std::filesystem::create_directories(start.webviewFolder, ignored);
  if (std::filesystem::exists(start.crashMarker, ignored)) {
    return std::unexpected(Error::user(
        "上次原生窗口启动时程序崩溃过，这次用 Edge 窗口（删掉 webview\\native-window-crashed "
        "可以重试）"));
  }
  auto runtime = findWebView2Runtime(runtimeRoots(installFolders()));
  if (!runtime) return std::unexpected(runtime.error());
  start.runtimeDll = std::move(*runtime);
  return start;
}

}  // namespace tavrin
