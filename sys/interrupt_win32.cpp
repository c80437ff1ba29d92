#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sys/handle_win32.hpp"
#include "sys/interrupt.hpp"

namespace tavrin::sys {

namespace {

// How long the end of the session, or a closed console, waits for the program to stop its core
// and exit. Windows ends the process once the handler returns; it waits about five seconds (a
// console handler) or shows its "this app is preventing shutdown" screen (a session end) before
// it does so on its own.
constexpr DWORD kGraceMilliseconds = 5000;

constexpr wchar_t kWindowClass[] = L"Tavrin.SessionEnd";

// A GUI program has no console, so Ctrl+C never reaches it; what ends it from outside is the end
// of the Windows session (log off, shut down, restart) and a polite close (taskkill without /F),
// both of which arrive as messages to top-level windows. A hidden top-level window on a thread of
// its own receives them in either window mode, even while the entry thread is busy. (A
// message-only window would not: broadcasts skip those.)
//
// Process-wide by nature, like the console handler. Owns the interrupt event, the window thread
// and its window; the thread and window go when the process ends normally.
class InterruptSource {
 public:
  InterruptSource()
      : interrupt_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        released_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~InterruptSource() {
    // Lets a session-end handler that still waits return, then ends the window's loop.
    if (released_.valid()) ::SetEvent(released_.get());
    if (thread_.joinable()) ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  }

  void start() {
    std::call_once(started_, [this] {
      ::SetConsoleCtrlHandler(&InterruptSource::onConsoleEvent, TRUE);
      std::mutex mutex;
      std::condition_variable ready;
      bool running = false;
      // Waits only for the thread's message queue, which WM_QUIT needs at teardown. The window
      // comes a moment later: under Wine making the first window connects to the display, which
      // takes seconds that the start of the server need not wait for.
      thread_ = std::jthread([&] {
        MSG message;
        ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        {
          // Notified under the lock: the waiter's mutex and condition live on its stack and go
          // as soon as it sees `running`.
          std::lock_guard lock(mutex);
          threadId_ = ::GetCurrentThreadId();
          running = true;
          ready.notify_one();
        }
        if (HWND window = createWindow()) runLoop(window);
      });
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return running; });
    });
  }

  [[nodiscard]] HANDLE event() const { return interrupt_.get(); }

  static InterruptSource& instance() {
    static InterruptSource source;
    return source;
  }

 private:
  void raise() { ::SetEvent(interrupt_.get()); }

  // Returns only when the program did not end within the grace time (or the process is tearing
  // down); normally shutdown ends the process while this waits.
  void awaitEnd() { ::WaitForSingleObject(released_.get(), kGraceMilliseconds); }

  static HWND createWindow() {
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &InterruptSource::onMessage;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
    // Never shown. Without a desktop to create it on (a service, Wine without a display) there
    // is no session to end either; the console handler still works.
    return ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, module, nullptr);
  }

  static void runLoop(HWND window) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
  }

  static LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_QUERYENDSESSION:
        // The session may end: nothing here needs saving, so it is never held up.
        return TRUE;
      case WM_ENDSESSION:
        if (wParam != FALSE) {
          instance().raise();
          instance().awaitEnd();
        }
        return 0;
      case WM_CLOSE:
        // A polite close from outside (taskkill without /F) ends the program like Ctrl+C.
        instance().raise();
        return 0;
      default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

  static BOOL WINAPI onConsoleEvent(DWORD event) {
    instance().raise();
    // For a closed console, log-off or shutdown the process ends when this returns.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
      instance().awaitEnd();
    }
    return TRUE;
  }

  win32::UniqueHandle interrupt_;  // auto-reset: one wait takes one interrupt
  win32::UniqueHandle released_;   // manual-reset: set once the process tears down
  std::once_flag started_;
  DWORD threadId_ = 0;
  std::jthread thread_;  // last: joined before the events close
};

}  // namespace

void ignoreBrokenPipes() {}

void captureInterrupts() { InterruptSource::instance().start(); }

bool waitForInterrupt(std::stop_token stop) {
  win32::StopEvent stopped(stop);
  const HANDLE events[] = {InterruptSource::instance().event(), stopped.get()};
  const DWORD count = stopped.valid() ? 2 : 1;
  for (;;) {
    if (stop.stop_requested()) return false;
    const DWORD which = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) return true;
    if (which == WAIT_OBJECT_0 + 1) return false;
    // A failed wait (no event could be made): look again shortly rather than spin.
    ::Sleep(200);
  }
}

}  // namespace tavrin::sys
