#include "tests/support/wine.hpp"

#include <windows.h>

namespace tavrin::test {

// Wine's ntdll exports its version; Windows' has no such function.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tavrin::test
