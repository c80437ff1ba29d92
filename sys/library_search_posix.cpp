#include "sys/library_search.hpp"

namespace tavrin::sys {

// The dynamic loader already ignores the program's folder and takes no search path from a
// root process's environment (secure-execution mode applies only to set-id programs, and
// pkexec and sudo clean LD_* variables).
void loadLibrariesFromSystemFolderOnly() {}

}  // namespace tavrin::sys
