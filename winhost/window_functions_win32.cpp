/*
 * Fills the table of system functions that the window host calls through pointers. The libraries
 * are members with initialisers, so they are loaded before the constructor body looks anything up.
 * Required names that fail are collected in one list, while optional ones just stay null.
 */
#include "winhost/window_functions_win32.hpp"

namespace tavrin {

WindowFunctions::WindowFunctions() {
  // Inside the class these names mean the pointer members, which hide the global functions of the
  // same name. A failed lookup does not stop the rest, so `missing` ends up naming every absent
  // required function.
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
  // These lookups leave `missing` untouched, so a null pointer is the only sign of absence and
  // must be checked before each call.
  user32.find(SetProcessDpiAwarenessContext, "SetProcessDpiAwarenessContext");
  user32.find(SetProcessDPIAware, "SetProcessDPIAware");
  user32.find(GetDpiForSystem, "GetDpiForSystem");
  dwmapi.find(DwmSetWindowAttribute, "DwmSetWindowAttribute");
  dwmapi.find(DwmExtendFrameIntoClientArea, "DwmExtendFrameIntoClientArea");
}

const WindowFunctions& windowFunctions() {
  // Never deleted, so no destructor frees the modules at exit while pointers into them may still
  // be used.
  static const WindowFunctions* functions = new WindowFunctions();
  return *functions;
}

}  // namespace tavrin
