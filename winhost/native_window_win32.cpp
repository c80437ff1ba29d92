// The program's own window: a frameless Win32 window that hosts the WebView2 runtime directly.
// No loader library: the runtime's DLL is found in its installation folders, its environment
// entry is called by name, and the few interface methods used are called through their method
// tables at fixed slots. The window, COM and every completion run on the thread that calls
// runNativeWindow; other threads only post messages to the window.
#include <dwmapi.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "sys/os.hpp"
#include "winhost/crash_marker.hpp"
#include "winhost/hresult_text.hpp"
#include "winhost/native_window_start.hpp"
#include "winhost/readiness.hpp"
#include "winhost/system_library_win32.hpp"
#include "winhost/wide_text_win32.hpp"
#include "winhost/window.hpp"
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

// ---- System functions, looked up by name -------------------------------------------------

using SetDpiAwarenessContextFunction = BOOL WINAPI(HANDLE);
using SetDpiAwareFunction = BOOL WINAPI();
using GetDpiForSystemFunction = UINT WINAPI();

struct SystemFunctions {
  SystemLibrary user32{L"user32.dll"};
  SystemLibrary kernel32{L"kernel32.dll"};
  SystemLibrary gdi32{L"gdi32.dll"};
  SystemLibrary dwmapi{L"dwmapi.dll"};
  SystemLibrary ole32{L"ole32.dll"};

  decltype(::RegisterClassExW)* RegisterClassExW = nullptr;
  decltype(::CreateWindowExW)* CreateWindowExW = nullptr;
  decltype(::DefWindowProcW)* DefWindowProcW = nullptr;
  decltype(::DestroyWindow)* DestroyWindow = nullptr;
  decltype(::ShowWindow)* ShowWindow = nullptr;
  decltype(::UpdateWindow)* UpdateWindow = nullptr;
  decltype(::GetMessageW)* GetMessageW = nullptr;
  decltype(::TranslateMessage)* TranslateMessage = nullptr;
  decltype(::DispatchMessageW)* DispatchMessageW = nullptr;
  decltype(::PostQuitMessage)* PostQuitMessage = nullptr;
  decltype(::PostMessageW)* PostMessageW = nullptr;
  decltype(::SendMessageW)* SendMessageW = nullptr;
  decltype(::ReleaseCapture)* ReleaseCapture = nullptr;
  decltype(::GetClientRect)* GetClientRect = nullptr;
  decltype(::SetWindowPos)* SetWindowPos = nullptr;
  decltype(::LoadImageW)* LoadImageW = nullptr;
  decltype(::LoadCursorW)* LoadCursorW = nullptr;
  decltype(::SetForegroundWindow)* SetForegroundWindow = nullptr;
  decltype(::IsIconic)* IsIconic = nullptr;
  decltype(::SystemParametersInfoW)* SystemParametersInfoW = nullptr;
  decltype(::GetModuleHandleW)* GetModuleHandleW = nullptr;
  decltype(::CreateSolidBrush)* CreateSolidBrush = nullptr;
  decltype(::CoInitializeEx)* CoInitializeEx = nullptr;
  // Optional: missing on older systems, or (DWM) without effect there.
  SetDpiAwarenessContextFunction* SetProcessDpiAwarenessContext = nullptr;
  SetDpiAwareFunction* SetProcessDPIAware = nullptr;
  GetDpiForSystemFunction* GetDpiForSystem = nullptr;
  decltype(::DwmSetWindowAttribute)* DwmSetWindowAttribute = nullptr;
  decltype(::DwmExtendFrameIntoClientArea)* DwmExtendFrameIntoClientArea = nullptr;

  std::string missing;  // required functions that were not found

  SystemFunctions() {
    findRequired(user32, RegisterClassExW, "RegisterClassExW", missing);
    findRequired(user32, CreateWindowExW, "CreateWindowExW", missing);
    findRequired(user32, DefWindowProcW, "DefWindowProcW", missing);
    findRequired(user32, DestroyWindow, "DestroyWindow", missing);
    findRequired(user32, ShowWindow, "ShowWindow", missing);
    findRequired(user32, UpdateWindow, "UpdateWindow", missing);
    findRequired(user32, GetMessageW, "GetMessageW", missing);
    findRequired(user32, TranslateMessage, "TranslateMessage", missing);
    findRequired(user32, DispatchMessageW, "DispatchMessageW", missing);
    findRequired(user32, PostQuitMessage, "PostQuitMessage", missing);
    findRequired(user32, PostMessageW, "PostMessageW", missing);
    findRequired(user32, SendMessageW, "SendMessageW", missing);
    findRequired(user32, ReleaseCapture, "ReleaseCapture", missing);
    findRequired(user32, GetClientRect, "GetClientRect", missing);
    findRequired(user32, SetWindowPos, "SetWindowPos", missing);
    findRequired(user32, LoadImageW, "LoadImageW", missing);
    findRequired(user32, LoadCursorW, "LoadCursorW", missing);
    findRequired(user32, SetForegroundWindow, "SetForegroundWindow", missing);
    findRequired(user32, IsIconic, "IsIconic", missing);
    findRequired(user32, SystemParametersInfoW, "SystemParametersInfoW", missing);
    findRequired(kernel32, GetModuleHandleW, "GetModuleHandleW", missing);
    findRequired(gdi32, CreateSolidBrush, "CreateSolidBrush", missing);
    findRequired(ole32, CoInitializeEx, "CoInitializeEx", missing);
    user32.find(SetProcessDpiAwarenessContext, "SetProcessDpiAwarenessContext");
    user32.find(SetProcessDPIAware, "SetProcessDPIAware");
    user32.find(GetDpiForSystem, "GetDpiForSystem");
    dwmapi.find(DwmSetWindowAttribute, "DwmSetWindowAttribute");
    dwmapi.find(DwmExtendFrameIntoClientArea, "DwmExtendFrameIntoClientArea");
  }
};

// Loaded once and kept for the life of the process: the window procedure and windowOp use them
// from the first window on, and the modules must outlive every window.
const SystemFunctions& functions() {
  static const SystemFunctions* functions = new SystemFunctions();
  return *functions;
}

// ---- WebView2 through its method tables ----------------------------------------------------

// An interface pointer points at its method table; every method takes the interface first.
template <class Result = HRESULT, class... Args>
Result callSlot(void* object, std::size_t slot, Args... args) {
  using Method = Result(STDMETHODCALLTYPE*)(void*, Args...);
  void* const* methods = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Method>(methods[slot])(object, args...);
}

namespace slot {
constexpr std::size_t addRef = 1;
constexpr std::size_t release = 2;
constexpr std::size_t createController = 3;  // ICoreWebView2Environment
constexpr std::size_t putIsVisible = 4;      // ICoreWebView2Controller
constexpr std::size_t putBounds = 6;
constexpr std::size_t moveFocus = 12;
constexpr std::size_t close = 24;
constexpr std::size_t getCoreWebView2 = 25;
constexpr std::size_t navigate = 5;  // ICoreWebView2
}  // namespace slot

constexpr int programmaticFocus = 0;

// One reference to an interface, released with the holder.
class ComReference {
 public:
  ComReference() = default;
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;
  ~ComReference() { reset(); }

  void adopt(void* object) {
    reset();
    object_ = object;
  }
  void reset() {
    if (object_ != nullptr) callSlot<ULONG>(object_, slot::release);
    object_ = nullptr;
  }
  [[nodiscard]] void* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  void* object_ = nullptr;
};

// The completion handlers the runtime calls back: an object is a pointer to its four-slot
// method table. They live as long as the process, so AddRef and Release count nothing.
struct CompletionHandler;
struct CompletionHandlerMethods {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(CompletionHandler*, const IID*, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(CompletionHandler*);
  ULONG(STDMETHODCALLTYPE* Release)(CompletionHandler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(CompletionHandler*, HRESULT, void*);
};
struct CompletionHandler {
  const CompletionHandlerMethods* methods;
};

HRESULT STDMETHODCALLTYPE handlerQueryInterface(CompletionHandler* self, const IID*, void** out) {
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE handlerAddRef(CompletionHandler*) { return 1; }
ULONG STDMETHODCALLTYPE handlerRelease(CompletionHandler*) { return 1; }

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
  functions().PostMessageW(mainWindow.load(), giveUpMessage, 0, 0);
}

void resizeWebView() {
  auto& state = windowThread();
  if (!state.controller) return;
  RECT bounds{};
  functions().GetClientRect(mainWindow.load(), &bounds);
  // The method takes the rectangle by value; the x64 convention passes a 16-byte record by address.
  callSlot(state.controller.get(), slot::putBounds, &bounds);
}

void focusWebView() {
  auto& state = windowThread();
  if (state.controller) callSlot(state.controller.get(), slot::moveFocus, programmaticFocus);
}

HRESULT onControllerCreated(HRESULT result, void* controller) {
  auto& state = windowThread();
  if (result != S_OK || controller == nullptr) {
    giveUp(withHresult("WebView2 控件创建失败", static_cast<std::uint32_t>(result)));
    return S_OK;
  }
  callSlot<ULONG>(controller, slot::addRef);
  state.controller.adopt(controller);
  resizeWebView();
  callSlot(controller, slot::putIsVisible, TRUE);
  void* view = nullptr;
  callSlot(controller, slot::getCoreWebView2, &view);
  if (view == nullptr) {
    giveUp("拿不到 WebView2 实例");
    return S_OK;
  }
  state.view.adopt(view);  // the getter handed over a reference
  callSlot(view, slot::navigate, state.pageAddress.c_str());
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
  callSlot<ULONG>(environment, slot::addRef);
  windowThread().environment.adopt(environment);
  const HRESULT asked =
      callSlot(environment, slot::createController, mainWindow.load(), &controllerHandler);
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
  const auto& api = functions();
  switch (message) {
    case WM_DESTROY: {
      auto& state = windowThread();
      if (state.controller) callSlot(state.controller.get(), slot::close);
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

void setDpiAware(const SystemFunctions& api) {
  // Per-monitor v2: the view renders sharply and the window gets WM_DPICHANGED between monitors.
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
  if (api.SetProcessDpiAwarenessContext != nullptr &&
      api.SetProcessDpiAwarenessContext(perMonitorV2)) {
    return;
  }
  if (api.SetProcessDPIAware != nullptr) api.SetProcessDPIAware();
}

unsigned systemDpi(const SystemFunctions& api) {
  if (api.GetDpiForSystem != nullptr) {
    if (const UINT dpi = api.GetDpiForSystem(); dpi != 0) return dpi;
  }
  return 96;
}

Result<HWND> createMainWindow(const SystemFunctions& api) {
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
    return std::unexpected(Error::user("建窗口失败：" + systemErrorText(GetLastError())));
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
void pump(const SystemFunctions& api) {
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
    return std::unexpected(Error::user("WebView2 运行时里找不到创建入口：" + systemErrorText(code)));
  };
  // Altered search path: the runtime's own DLLs beside it are found first.
  const HMODULE runtime = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (runtime == nullptr) return failed(GetLastError());
  auto* entry = GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal");
  if (entry == nullptr) return failed(GetLastError());
  return reinterpret_cast<CreateEnvironmentEntry>(reinterpret_cast<void*>(entry));
}

}  // namespace

Result<void> runNativeWindow(std::string_view pageUrl, const std::filesystem::path& programFolder) {
  const SystemFunctions& api = functions();
  setDpiAware(api);
  auto start = prepareNativeWindow(programFolder, sys::environment);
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
  state.pageAddress = wideFromUtf8(pageUrl);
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
        [target] { functions().PostMessageW(target, giveUpMessage, 0, 0); });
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
    return functions().PostMessageW(window, message, first, 0) != 0;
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
