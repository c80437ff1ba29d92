#pragma once
// What a forked child does with the signals it inherited, before exec; nothing outside
// sys/*_posix.cpp includes this header.

namespace tavrin::sys::posix {

// Puts every signal back to its default action, and only then unblocks them all. A child inherits
// our handlers, which write to pipes it shares with us (the interrupt self-pipe would tell this
// program to shut down), and our ignored signals, which would pass through exec (SIGPIPE is one);
// a signal let through before the reset would run one of them. Async-signal-safe: for a child
// between fork and exec, forked with every signal blocked.
void defaultSignalsThenUnblock();

}  // namespace tavrin::sys::posix
