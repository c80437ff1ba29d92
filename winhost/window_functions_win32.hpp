#pragma once
// The system functions of the program's own window, looked up by name at run time: user32,
// kernel32, gdi32, dwmapi and ole32 are not linked. Included only by the window host's Windows
// files.

#include <dwmapi.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "winhost/system_library_win32.hpp"

namespace tavrin {

using SetDpiAwarenessContextFunction = BOOL WINAPI(HANDLE);
using SetDpiAwareFunction = BOOL WINAPI();
using GetDpiForSystemFunction = UINT WINAPI();

struct WindowFunctions {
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

  WindowFunctions();
};


// Loaded once and kept for the life of the process: the window procedure and windowOp use them
// from the first window on, and the modules must outlive every window.
const WindowFunctions& windowFunctions();

}  // namespace tavrin
