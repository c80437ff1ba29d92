#pragma once
// Standard output and error as plain bytes, for the stand-ins whose tests compare output exactly.

namespace fake {

// From now on every byte written reaches the reader as it is: the Windows C runtime would turn
// each LF into CR LF on the way out. Nothing to do elsewhere.
void writeOutputAsBytes();

}  // namespace fake
