#pragma once
// The interrupts of sys/interrupt.hpp as the POSIX files of the OS layer see them; nothing
// outside sys/*_posix.cpp includes this header.

#include "sys/error.hpp"

namespace tavrin::sys {
class Process;
}

namespace tavrin::sys::posix {

// Waits for a child that stands in for this program in the terminal (pkexec, which becomes the
// elevated copy) and passes every SIGINT, SIGTERM and SIGHUP that reaches us on to it, so that
// it ends as we would have. The child should stay in our process group: a Ctrl+C then reaches it
// from the terminal as well, and a second copy of the same signal changes nothing. Installs the
// handlers of captureInterrupts() if that has not happened yet. The child's own end as
// Process::wait() reports it.
[[nodiscard]] Result<void> waitPassingOnInterrupts(Process& child);

}  // namespace tavrin::sys::posix
