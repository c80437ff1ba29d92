// The program's own window: a frameless Win32 window that hosts the WebView2 runtime directly.
// No loader library: the runtime's DLL is found in its installation folders, its environment
// entry is called by name, and the few interface methods used are called through their method
// tables at fixed slots. The window, COM and every completion run on the thread that calls
// runNativeWindow; other threads only post messages to the window.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "sys/os.hpp"
#include "sys/wide_text_win32.hpp"
#include "winhost/crash_marker.hpp"
#include "winhost/hresult_text.hpp"
#include "winhost/install_folders.hpp"
#include "winhost/native_window_start.hpp"
#include "winhost/readiness.hpp"
#include "winhost/webview_interface_win32.hpp"
#include "winhost/window.hpp"
#include "winhost/window_functions_win32.hpp"
#include "winhost/window_geometry.hpp"
#include "winhost/window_op.hpp"

namespace tavrin {

namespace {

constexpr UINT dragMessage = WM_APP + 1;
constexpr UINT showMessage = WM_APP + 2;
constexpr UINT giveUpMessage = WM_APP + 9;  // a step failed or the view was not ready in time
constexpr auto readinessLimit = std::chrono::seconds(15);
constexpr COLORREF pageBackground = 0x001F1012;  // #12101F
constexpr DWORD windowStyle = 0x80CE0000;  // popup, caption, system menu, sizing frame, minimise box
constexpr UINT frameChanged = 0x27;  // SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED
constexpr UINT noZOrderNoActivate = 0x14;
constexpr DWORD roundCornersAttribute = 33;
constexpr DWORD darkModeAttribute = 20;

// ---- Window-host state: one per process --------------------------------------------------

// Written by the window thread; read by windowOp and the status endpoint from other threads.
std::atomic<HWND> mainWindow{nullptr};
std::atomic<bool> pageShown{false};

// Touched only on the window thread.
struct WindowThreadState {
  std::wstring pageAddress;
  std::filesystem::path crashMarker;
  std::string failure;  // the first failing completion step's text
  ComReference environment;
  ComReference controller;
  ComReference view;
};
WindowThreadState& windowThread() {
  static WindowThreadState* state = new WindowThreadState();
  return *state;
}

void giveUp(std::string failure) {
  auto& state = windowThread();
  if (state.failure.empty()) state.failure = std::move(failure);
  windowFunctions().PostMessageW(mainWindow.load(), giveUpMessage, 0, 0);
}

// put_Bounds takes the rectangle by value. The x64 convention passes an aggregate of any size
// but 1, 2, 4 or 8 bytes as the address of a copy the caller made, and that copy must be 16-byte
// aligned; the callee may write to it, so it is a local of its own. Other conventions (32-bit x86
// pushes the four fields) would need another call.
static_assert(sizeof(void*) == 8, "the window host calls the web view with the x64 convention");
static_assert(sizeof(RECT) == 16, "RECT is passed as a 16-byte aggregate");

void resizeWebView() {
  auto& state = windowThread();
  if (!state.controller) return;
  alignas(16) RECT bounds{};
  windowFunctions().GetClientRect(mainWindow.load(), &bounds);
  callSlot(state.controller.get(), webviewSlot::putBounds, &bounds);
}

// The view places its own pop-ups (menus, the input method's candidate window) from where it
// last knew its parent to be, so it is told whenever the window has moved.
void tellWebViewWindowMoved() {
  auto& state = windowThread();
  if (state.controller) {
    callSlot(state.controller.get(), webviewSlot::notifyParentWindowPositionChanged);
  }
}

void focusWebView() {
  auto& state = windowThread();
  if (state.controller) callSlot(state.controller.get(), webviewSlot::moveFocus, programmaticFocus);
}

HRESULT onControllerCreated(HRESULT result, void* controller) {
  auto& state = windowThread();
  if (result != S_OK || controller == nullptr) {
    giveUp(withHresult("WebView2 控件创建失败", static_cast<std::uint32_t>(result)));
    return S_OK;
  }
  callSlot<ULONG>(controller, webviewSlot::addRef);
  state.controller.adopt(controller);
  resizeWebView();
  callSlot(controller, webviewSlot::putIsVisible, TRUE);
  void* view = nullptr;
  callSlot(controller, webviewSlot::getCoreWebView2, &view);
  if (view == nullptr) {
    giveUp("拿不到 WebView2 实例");
    return S_OK;
  }
  state.view.adopt(view);  // the getter handed over a reference
  callSlot(view, webviewSlot::navigate, state.pageAddress.c_str());
  focusWebView();
  pageShown.store(true);
  removeCrashMarker(state.crashMarker);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE controllerCompleted(CompletionHandler*, HRESULT result, void* controller) {
  return onControllerCreated(result, controller);
}

constexpr CompletionHandlerMethods controllerHandlerMethods{
    handlerQueryInterface, handlerAddRef, handlerRelease, controllerCompleted};
CompletionHandler controllerHandler{&controllerHandlerMethods};

HRESULT onEnvCreated(HRESULT result, void* environment) {
  if (result != S_OK || environment == nullptr) {
    giveUp(withHresult("WebView2 环境创建失败", static_cast<std::uint32_t>(result)));
    return S_OK;
  }
  callSlot<ULONG>(environment, webviewSlot::addRef);
  windowThread().environment.adopt(environment);
  const HRESULT asked =
      callSlot(environment, webviewSlot::createController, mainWindow.load(), &controllerHandler);
  if (asked != S_OK) giveUp(withHresult("WebView2 控件创建失败", static_cast<std::uint32_t>(asked)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE environmentCompleted(CompletionHandler*, HRESULT result,
                                               void* environment) {
  return onEnvCreated(result, environment);
}

constexpr CompletionHandlerMethods environmentHandlerMethods{
    handlerQueryInterface, handlerAddRef, handlerRelease, environmentCompleted};
CompletionHandler environmentHandler{&environmentHandlerMethods};

// ---- The window ------------------------------------------------------------------------------

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  const auto& api = windowFunctions();
  switch (message) {
    case WM_DESTROY: {
      auto& state = windowThread();
      if (state.controller) callSlot(state.controller.get(), webviewSlot::close);
      state.view.reset();
      state.controller.reset();
      state.environment.reset();
      mainWindow.store(nullptr);
      api.PostQuitMessage(0);
      return 0;
    }
    case WM_SIZE:
      resizeWebView();
      return 0;
    case WM_MOVE:
      // Sent after every change of position, the system's move loop and SetWindowPos alike;
      // WM_MOVING comes before the window is at its new place, too early to tell the view.
      tellWebViewWindowMoved();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(first) != WA_INACTIVE) focusWebView();
      break;
    case WM_SETFOCUS:
      focusWebView();
      break;
    case WM_CLOSE:
      api.DestroyWindow(window);
      return 0;
    case WM_NCCALCSIZE:
      // The page draws its own title bar: the whole window is client area.
      if (first != 0) return 0;
      break;
    case WM_NCHITTEST:
      // Moving goes through the page's "drag"; the system frame neither moves nor sizes.
      return HTCLIENT;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(second);
      api.SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       noZOrderNoActivate);
      return 0;
    }
    case dragMessage:
      // The system moves the window with the mouse until the button is released, as if the
      // caption had been pressed; the page holds the capture until we let go of it.
      api.ReleaseCapture();
      api.SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case showMessage:
      if (api.IsIconic(window)) api.ShowWindow(window, SW_RESTORE);
      api.SetForegroundWindow(window);
      return 0;
    case giveUpMessage:
      // The readiness timer may have looked just before the view became ready; a working window
      // stays.
      if (!pageShown.load()) api.DestroyWindow(window);
      return 0;
    default:
      break;
  }
  return api.DefWindowProcW(window, message, first, second);
}

void setDpiAware(const WindowFunctions& api) {
  // Per-monitor v2: the view renders sharply and the window gets WM_DPICHANGED between monitors.
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
  if (api.SetProcessDpiAwarenessContext != nullptr &&
      api.SetProcessDpiAwarenessContext(perMonitorV2)) {
    return;
  }
  if (api.SetProcessDPIAware != nullptr) api.SetProcessDPIAware();
}

unsigned systemDpi(const WindowFunctions& api) {
  if (api.GetDpiForSystem != nullptr) {
    if (const UINT dpi = api.GetDpiForSystem(); dpi != 0) return dpi;
  }
  return 96;
}

Result<HWND> createMainWindow(const WindowFunctions& api) {
  const HINSTANCE instance = api.GetModuleHandleW(nullptr);
  const WNDCLASSEXW windowClass{
      .cbSize = sizeof(WNDCLASSEXW),
      .style = 0,
      .lpfnWndProc = windowProcedure,
      .cbClsExtra = 0,
      .cbWndExtra = 0,
      .hInstance = instance,
      .hIcon = static_cast<HICON>(
          api.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)),
      .hCursor = api.LoadCursorW(nullptr, IDC_ARROW),
      .hbrBackground = api.CreateSolidBrush(pageBackground),
      .lpszMenuName = nullptr,
      .lpszClassName = L"TavrinWindow",
      .hIconSm = static_cast<HICON>(
          api.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0)),
  };
  api.RegisterClassExW(&windowClass);

  RECT workArea{};
  api.SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
  const WindowPlacement placement = mainWindowPlacement(
      {workArea.left, workArea.top, workArea.right, workArea.bottom}, systemDpi(api));
  const HWND window = api.CreateWindowExW(
      0, L"TavrinWindow", L"Tavrin 星桥舱", windowStyle, placement.x, placement.y,
      placement.width, placement.height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return std::unexpected(Error::user("建窗口失败：" + sys::win32::errorText(GetLastError())));
  }
  mainWindow.store(window);

  // A one-pixel frame inside the client area keeps the system's shadow and border.
  if (api.DwmExtendFrameIntoClientArea != nullptr) {
    const MARGINS margins{1, 1, 1, 1};
    api.DwmExtendFrameIntoClientArea(window, &margins);
  }
  if (api.DwmSetWindowAttribute != nullptr) {
    const int roundCorners = 2;
    api.DwmSetWindowAttribute(window, roundCornersAttribute, &roundCorners, sizeof roundCorners);
    const int dark = 1;
    api.DwmSetWindowAttribute(window, darkModeAttribute, &dark, sizeof dark);
  }
  api.SetWindowPos(window, nullptr, 0, 0, 0, 0, frameChanged);
  api.ShowWindow(window, SW_SHOW);
  api.UpdateWindow(window);
  return window;
}

// Ends with the quit message, or once the window is gone: a modal loop inside a dispatch (the
// system's move loop after "drag", on Wine) may take the quit message for itself.
void pump(const WindowFunctions& api) {
  MSG message{};
  while (api.GetMessageW(&message, nullptr, 0, 0) > 0) {
    api.TranslateMessage(&message);
    api.DispatchMessageW(&message);
    if (mainWindow.load() == nullptr) return;
  }
}

using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(int, int, const wchar_t*, void*,
                                                            CompletionHandler*);

// The runtime stays loaded for the life of the process: its threads keep running after the
// window is gone, and unloading it under them would crash.
Result<CreateEnvironmentEntry> loadRuntime(const std::filesystem::path& dll) {
  const auto failed = [](DWORD code) {
    return std::unexpected(
        Error::user("WebView2 运行时里找不到创建入口：" + sys::win32::errorText(code)));
  };
  // The runtime's own DLLs come from its folder and the system's from System32; never from the
  // working folder or the PATH, as the altered search path would also allow.
  const HMODULE runtime = LoadLibraryExW(
      dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (runtime == nullptr) return failed(GetLastError());
  auto* entry = GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal");
  if (entry == nullptr) return failed(GetLastError());
  return reinterpret_cast<CreateEnvironmentEntry>(reinterpret_cast<void*>(entry));
}

}  // namespace

Result<void> runNativeWindow(std::string_view pageUrl, const std::filesystem::path& programFolder) {
  const WindowFunctions& api = windowFunctions();
  setDpiAware(api);
  auto start = prepareNativeWindow(programFolder, sys::environment, systemInstallFolders);
  if (!start) return std::unexpected(start.error());
  if (!api.missing.empty()) {
    return std::unexpected(Error::user("建窗口失败：系统里缺少 " + api.missing));
  }
  // The runtime's own code first runs when its DLL is loaded, so the marker is there before that.
  (void)writeCrashMarker(start->crashMarker);
  const auto giveUpBeforeRuntime = [&start](Error error) {
    removeCrashMarker(start->crashMarker);
    return std::unexpected(std::move(error));
  };
  auto createEnvironment = loadRuntime(start->runtimeDll);
  if (!createEnvironment) return giveUpBeforeRuntime(createEnvironment.error());

  // This thread is the window thread from here on: a single-threaded apartment, as the runtime
  // requires, whose message loop delivers its completions.
  api.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto& state = windowThread();
  state.pageAddress = sys::win32::toUtf16(pageUrl);
  state.crashMarker = start->crashMarker;
  state.failure.clear();
  // The view paints the page's background before the page has loaded, instead of white.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF12101F");

  auto window = createMainWindow(api);
  if (!window) return giveUpBeforeRuntime(window.error());

  const HRESULT accepted =
      (*createEnvironment)(1, 0, start->webviewFolder.c_str(), nullptr, &environmentHandler);
  if (accepted != S_OK) {
    removeCrashMarker(state.crashMarker);
    api.DestroyWindow(*window);
    pump(api);
    return std::unexpected(
        Error::user(withHresult("创建 WebView2 环境失败", static_cast<std::uint32_t>(accepted))));
  }

  {
    const HWND target = *window;
    auto timer = ReadinessTimer::start(
        readinessLimit, [] { return pageShown.load(); },
        [target] { windowFunctions().PostMessageW(target, giveUpMessage, 0, 0); });
    // Without the timer a runtime that never calls back would keep a blank window for ever.
    if (!timer) {
      state.failure = timer.error().message;
      api.DestroyWindow(*window);
    }
    pump(api);
  }

  if (pageShown.load()) return {};
  removeCrashMarker(state.crashMarker);
  return nativeWindowOutcome(false, state.failure);
}

bool nativeWindowShown() { return pageShown.load(); }

bool windowOp(std::string_view name) {
  const auto op = windowOpNamed(name);
  if (!op || !pageShown.load()) return false;
  const HWND window = mainWindow.load();
  if (window == nullptr) return false;
  const auto post = [window](UINT message, WPARAM first = 0) {
    return windowFunctions().PostMessageW(window, message, first, 0) != 0;
  };
  switch (*op) {
    case WindowOp::minimize:
      return post(WM_SYSCOMMAND, SC_MINIMIZE);
    case WindowOp::drag:
      return post(dragMessage);
    case WindowOp::show:
      return post(showMessage);
    case WindowOp::close:
      return post(WM_CLOSE);
  }
  return false;
}

}  // namespace tavrin
