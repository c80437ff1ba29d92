#pragma once
// Interrupt notifications (Ctrl+C, Ctrl+Break, a termination request) delivered to a task
// instead of ending the process on the spot, so the program can stop its core first; and the
// other process-wide signal setup the program needs before its first thread starts.

#include <stop_token>

namespace tavrin::sys {

// A write to a socket or pipe whose other end is gone must fail with an error, never end the
// process: curl is told not to guard against it, and the program runs elevated. Call first, before
// any thread starts (each thread would otherwise need to block it). Children still start with the
// default. Nothing to do on Windows, which has no such signal.
void ignoreBrokenPipes();

// Registers for the notifications; from then on they no longer end the process by themselves.
// Call once, early.
void captureInterrupts();

// Blocks until an interrupt arrives (true) or a stop is requested (false).
bool waitForInterrupt(std::stop_token stop);

}  // namespace tavrin::sys
