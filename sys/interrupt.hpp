#pragma once
// Interrupt notifications (Ctrl+C, Ctrl+Break, a termination request) delivered to a task
// instead of ending the process on the spot, so the program can stop its core first.

#include <stop_token>

namespace tavrin::sys {

// Registers for the notifications; from then on they no longer end the process by themselves.
// Call once, early.
void captureInterrupts();

// Blocks until an interrupt arrives (true) or a stop is requested (false).
bool waitForInterrupt(std::stop_token stop);

}  // namespace tavrin::sys
