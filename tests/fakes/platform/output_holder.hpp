#pragma once
// A process that keeps our output open after we are gone, as the console host that Wine's loader
// starts for a console program does when the program is killed while it starts.

#include <string>

namespace fake {

// Starts a copy of this program that sleeps `ms` milliseconds holding our standard output and
// error, and that does not end with us. Returns its process id, or -1 after a message on standard
// error. Only Windows has such a process to stand in for.
int startOutputHolder(const std::string& ms);

}  // namespace fake
