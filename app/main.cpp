#include "app/entry.hpp"
#include "sys/library_search.hpp"
#include "sys/memory.hpp"
#include "sys/os.hpp"

int main(int argc, char** argv) {
  // Before anything can load a DLL by name.
  tavrin::sys::loadLibrariesFromSystemFolderOnly();
  tavrin::sys::limitAllocatorArenas();
  return tavrin::runProgram(tavrin::sys::programArguments(argc, argv));
}
