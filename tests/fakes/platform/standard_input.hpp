#pragma once
// What the stand-in servers need to know about their standard input, answered per platform.

namespace fake {

// True when standard input is the null device: the launcher gave us no pipe, so the end of input
// says nothing about whether the launcher is still there. Where the check cannot be made, false
// (the caller then watches its input).
bool standardInputIsNullDevice();

}  // namespace fake
