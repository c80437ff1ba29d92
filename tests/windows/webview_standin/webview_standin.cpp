// A stand-in for the web view runtime's EmbeddedBrowserWebView.dll, for the window test under Wine.
//
// It exports the environment entry and implements the interface slots the window host calls.
// Like the real runtime it calls the completion handlers back later, on the calling thread, from
// its message loop: a message-only window of its own receives a posted message and makes the call.
// Everything it is asked, and what it sees of the host's window, is appended as lines of UTF-8 to
// the file named by TAVRIN_STANDIN_RECORD. TAVRIN_STANDIN_MODE picks a fault:
//   (unset)           everything works
//   crash             the process dies in the environment completion, as a broken runtime would
//   crash-on-load     the process ends while the DLL is being loaded
//   refuse            the entry itself fails with 0x80070002
//   fail-environment  the environment completion reports 0x80004005
//   fail-controller   the controller completion reports 0x80070005
//   no-view           the controller has no view
//   silent            no completion ever comes
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the terminating NUL
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void record(const std::string& line) {
  static const std::wstring path = variable(L"TAVRIN_STANDIN_RECORD");
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string mode() {
  static const std::string value = utf8(variable(L"TAVRIN_STANDIN_MODE").c_str());
  return value;
}

std::string rectText(const RECT& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
  return text;
}

// ---- The host's completion handlers, called through their method tables -------------------

struct Handler;
struct HandlerMethods {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Handler*, const IID*, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Handler*);
  ULONG(STDMETHODCALLTYPE* Release)(Handler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(Handler*, HRESULT, void*);
};
struct Handler {
  const HandlerMethods* methods;
};

// ---- The stand-in's own objects: environment, controller and view ---------------------------

DWORD hostThread = 0;
HWND messageWindow = nullptr;
HWND hostWindow = nullptr;
Handler* environmentHandler = nullptr;
Handler* controllerHandler = nullptr;
LONG references = 0;  // every reference the host takes on our objects, less those it releases

constexpr UINT environmentDue = WM_APP + 101;
constexpr UINT controllerDue = WM_APP + 102;
constexpr UINT moveDue = WM_APP + 103;
constexpr UINT_PTR watchTimer = 7;

// Common slots 0-2 of every interface.
HRESULT STDMETHODCALLTYPE queryInterface(void* self, const IID*, void** out) {
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRef(void*) { return static_cast<ULONG>(InterlockedIncrement(&references)); }
ULONG STDMETHODCALLTYPE release(void*) { return static_cast<ULONG>(InterlockedDecrement(&references)); }

HRESULT STDMETHODCALLTYPE unexpectedSlot(void*) {
  record("unexpected slot called");
  return E_NOTIMPL;
}

struct Object {
  void* const* methods;
};

// ICoreWebView2: slot 5 is Navigate.
HRESULT STDMETHODCALLTYPE navigate(void*, const wchar_t* address) {
  record("navigate " + utf8(address));
  return S_OK;
}
void* viewMethods[6];
Object view{viewMethods};

// ICoreWebView2Controller: 4 put_IsVisible, 6 put_Bounds, 12 MoveFocus,
// 23 NotifyParentWindowPositionChanged, 24 Close, 25 get_CoreWebView2. put_Bounds takes the
// rectangle by value, as the real interface declares it; the x64 convention hands it over by
// address, which is what the host does.
HRESULT STDMETHODCALLTYPE putIsVisible(void*, BOOL visible) {
  record("visible " + std::to_string(visible));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putBounds(void*, RECT bounds) {
  RECT client{};
  GetClientRect(hostWindow, &client);
  record("bounds " + rectText(bounds) + (EqualRect(&bounds, &client) ? " client" : " other"));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(void*, int reason) {
  record("focus " + std::to_string(reason));
  return S_OK;
}
std::string windowPlace(HWND window) {
  RECT place{};
  GetWindowRect(window, &place);
  return std::to_string(place.left) + " " + std::to_string(place.top);
}
HRESULT STDMETHODCALLTYPE parentMoved(void*) {
  record("parent moved to " + windowPlace(hostWindow));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(void*) {
  record("close");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getCoreWebView2(void*, void** out) {
  if (mode() == "no-view") {
    *out = nullptr;
    return S_OK;
  }
  addRef(&view);
  *out = &view;
  return S_OK;
}
void* controllerMethods[26];
Object controller{controllerMethods};

// ICoreWebView2Environment: slot 3 is CreateCoreWebView2Controller.
HRESULT STDMETHODCALLTYPE createController(void*, HWND parent, Handler* handler) {
  hostWindow = parent;
  wchar_t className[64] = {};
  GetClassNameW(parent, className, 64);
  wchar_t title[128] = {};
  GetWindowTextW(parent, title, 128);
  char facts[64];
  std::snprintf(facts, sizeof facts, " style=%08lX visible=%d",
                static_cast<unsigned long>(GetWindowLongW(parent, GWL_STYLE)),
                IsWindowVisible(parent) ? 1 : 0);
  record("controller class=" + utf8(className) + " title=" + utf8(title) + facts);
  handler->methods->AddRef(handler);
  controllerHandler = handler;
  PostMessageW(messageWindow, controllerDue, 0, 0);
  return S_OK;
}
void* environmentMethods[4];
Object environment{environmentMethods};

void fillMethodTables() {
  auto fill = [](void** table, int size) {
    for (int i = 0; i < size; ++i) table[i] = reinterpret_cast<void*>(unexpectedSlot);
    table[0] = reinterpret_cast<void*>(queryInterface);
    table[1] = reinterpret_cast<void*>(addRef);
    table[2] = reinterpret_cast<void*>(release);
  };
  fill(viewMethods, 6);
  viewMethods[5] = reinterpret_cast<void*>(navigate);
  fill(controllerMethods, 26);
  controllerMethods[4] = reinterpret_cast<void*>(putIsVisible);
  controllerMethods[6] = reinterpret_cast<void*>(putBounds);
  controllerMethods[12] = reinterpret_cast<void*>(moveFocus);
  controllerMethods[23] = reinterpret_cast<void*>(parentMoved);
  controllerMethods[24] = reinterpret_cast<void*>(closeController);
  controllerMethods[25] = reinterpret_cast<void*>(getCoreWebView2);
  fill(environmentMethods, 4);
  environmentMethods[3] = reinterpret_cast<void*>(createController);
}

// ---- What the host's window goes through ------------------------------------------------------

// Messages the host's window procedure is handed: the posted ones through the message hook, the
// sent ones through the call hook.
LRESULT CALLBACK postedHook(int code, WPARAM removed, LPARAM data) {
  const auto* message = reinterpret_cast<const MSG*>(data);
  if (code >= 0 && removed == PM_REMOVE && hostWindow != nullptr && message->hwnd == hostWindow) {
    if (message->message == WM_SYSCOMMAND && (message->wParam & 0xFFF0) == SC_MINIMIZE) {
      record("posted minimise");
    } else if (message->message == WM_CLOSE) {
      record("posted close");
    }
  }
  return CallNextHookEx(nullptr, code, removed, data);
}

LRESULT CALLBACK sentHook(int code, WPARAM fromOtherThread, LPARAM data) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(data);
  if (code >= 0 && hostWindow != nullptr && message->hwnd == hostWindow) {
    if (message->message == WM_NCLBUTTONDOWN && message->wParam == HTCAPTION) {
      record("sent caption press");
      // No mouse button is really down: let go of it, as the player would, so that the
      // system's move loop ends.
      PostMessageW(hostWindow, WM_LBUTTONUP, 0, 0);
    } else if (message->message == WM_ENTERSIZEMOVE) {
      record("move loop entered");
    } else if (message->message == WM_EXITSIZEMOVE) {
      record("move loop left");
    }
  }
  return CallNextHookEx(nullptr, code, fromOtherThread, data);
}

// Changes of the host window's state, looked at every 50 ms from our own timer.
void watchHostWindow() {
  static int lastIconic = -1;
  if (hostWindow == nullptr || !IsWindow(hostWindow)) return;
  const int iconic = IsIconic(hostWindow) ? 1 : 0;
  if (iconic != lastIconic) record("iconic " + std::to_string(iconic));
  lastIconic = iconic;
}

void crash() {
  record("crashing");
  *static_cast<volatile int*>(nullptr) = 1;
}

LRESULT CALLBACK messageWindowProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  const bool onHostThread = GetCurrentThreadId() == hostThread;
  switch (message) {
    case environmentDue: {
      record(std::string("environment completion on host thread ") + (onHostThread ? "yes" : "no"));
      if (mode() == "crash") crash();
      const bool fails = mode() == "fail-environment";
      if (!fails) addRef(&environment);  // the reference the completion hands over
      environmentHandler->methods->Invoke(environmentHandler, fails ? E_FAIL : S_OK,
                                          fails ? nullptr : &environment);
      environmentHandler->methods->Release(environmentHandler);
      return 0;
    }
    case controllerDue: {
      record(std::string("controller completion on host thread ") + (onHostThread ? "yes" : "no"));
      const bool fails = mode() == "fail-controller";
      if (!fails) addRef(&controller);
      controllerHandler->methods->Invoke(controllerHandler, fails ? E_ACCESSDENIED : S_OK,
                                         fails ? nullptr : &controller);
      controllerHandler->methods->Release(controllerHandler);
      SetTimer(window, watchTimer, 50, nullptr);
      if (!fails) PostMessageW(window, moveDue, 0, 0);
      return 0;
    }
    case moveDue: {
      // As the player would, the window is moved once the view is up; the view must hear of it.
      RECT place{};
      GetWindowRect(hostWindow, &place);
      SetWindowPos(hostWindow, nullptr, place.left + 40, place.top + 30, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      record("host moved to " + windowPlace(hostWindow));
      return 0;
    }
    case WM_TIMER:
      if (first == watchTimer) watchHostWindow();
      return 0;
    default:
      return DefWindowProcW(window, message, first, second);
  }
}

}  // namespace

// The loader catches an exception inside DllMain and fails the load cleanly, so the process is
// ended the way a runtime's fail-fast check ends it: at once, no handler runs.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && mode() == "crash-on-load") {
    record("crashing");
    TerminateProcess(GetCurrentProcess(), 0xC0000409);  // STATUS_STACK_BUFFER_OVERRUN
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
CreateWebViewEnvironmentWithOptionsInternal(int first, int second, const wchar_t* userDataFolder,
                                            void* options, Handler* handler) {
  char head[64];
  std::snprintf(head, sizeof head, "entry %d %d options=%s folder=", first, second,
                options == nullptr ? "null" : "set");
  record(head + utf8(userDataFolder));
  record("background " + utf8(variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR").c_str()));
  if (mode() == "refuse") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

  hostThread = GetCurrentThreadId();
  fillMethodTables();
  const HINSTANCE self = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = messageWindowProcedure;
  windowClass.hInstance = self;
  windowClass.lpszClassName = L"TavrinWebViewStandIn";
  RegisterClassExW(&windowClass);
  messageWindow = CreateWindowExW(0, L"TavrinWebViewStandIn", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, self, nullptr);
  SetWindowsHookExW(WH_GETMESSAGE, postedHook, nullptr, hostThread);
  SetWindowsHookExW(WH_CALLWNDPROC, sentHook, nullptr, hostThread);

  // The handler is kept until its completion, as a COM caller does.
  void* asked = nullptr;
  handler->methods->QueryInterface(handler, nullptr, &asked);
  if (asked != handler) record("handler answers QueryInterface with another object");
  handler->methods->AddRef(handler);
  environmentHandler = handler;
  if (mode() != "silent") PostMessageW(messageWindow, environmentDue, 0, 0);
  return S_OK;
}
