#include <windows.h>

#include <string>

#include "sys/os.hpp"
#include "winhost/install_folders.hpp"
#include "winhost/system_library_win32.hpp"

namespace tavrin {

namespace {

// The two folder ids, spelled out here: the ones the SDK declares need a library of GUIDs.
constexpr GUID programFilesId{0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
constexpr GUID programFilesX86Id{0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}};

using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, wchar_t**);
using FreeTaskMemory = void(WINAPI*)(void*);

// The folder the system keeps under that id, or empty when it cannot tell.
std::filesystem::path knownFolder(const GUID& id) {
  const SystemLibrary shell32(L"shell32.dll");
  const SystemLibrary ole32(L"ole32.dll");
  GetKnownFolderPath getPath = nullptr;
  FreeTaskMemory freeMemory = nullptr;
  if (!shell32.find(getPath, "SHGetKnownFolderPath") || !ole32.find(freeMemory, "CoTaskMemFree")) {
    return {};
  }
  wchar_t* path = nullptr;
  const HRESULT result = getPath(id, 0, nullptr, &path);
  std::filesystem::path folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = std::wstring(path);
  freeMemory(path);  // freed even on failure; null is allowed
  return folder;
}

}  // namespace

InstallFolders systemInstallFolders() {
  return installFolders(
      sys::isElevated(),
      {.programFilesX86 = [] { return knownFolder(programFilesX86Id); },
       .programFiles = [] { return knownFolder(programFilesId); }},
      sys::environment);
}

}  // namespace tavrin
