#include <windows.h>

#include "sys/library_search.hpp"

namespace tavrin::sys {

void loadLibrariesFromSystemFolderOnly() {
  // Windows 10 always has the call. It governs LoadLibrary without flags too, which is how the
  // runtime's delay-load helper loads winhttp.dll, iphlpapi.dll, bcrypt.dll and mswsock.dll;
  // the KnownDLLs the program imports directly were mapped from the system before main.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace tavrin::sys
