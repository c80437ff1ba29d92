#pragma once

namespace tavrin {

// The program: start-up, serving, and the end through shutdown. Returns the exit status after a
// hand-off to a running instance or a request for elevation; otherwise never returns.
int runProgram(int argc, char** argv);

}  // namespace tavrin
