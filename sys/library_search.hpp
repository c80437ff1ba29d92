#pragma once
// Where the program's DLLs come from. The program runs elevated from a folder its user can
// write (Downloads, typically): a DLL of a system name placed beside it must never be loaded.

namespace tavrin::sys {

// Windows: from now on every DLL loaded without a full path comes from System32 only, never
// from the program's folder, the working folder or the PATH. Called first thing in main, before
// the first of the DLLs that are loaded when first used. Nothing to do elsewhere.
void loadLibrariesFromSystemFolderOnly();

}  // namespace tavrin::sys
