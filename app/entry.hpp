#pragma once

#include <string>
#include <vector>

namespace tavrin {

// The program: start-up, serving, and the end through shutdown. Returns the exit status after a
// hand-off to a running instance (1 when it could not be made) or a request for elevation;
// otherwise never returns.
// The arguments are the program's own after its name, in UTF-8: none to run, --help or --version
// to answer (status 0); anything else is refused with the help (status 2).
int runProgram(const std::vector<std::string>& programArgs);

}  // namespace tavrin
