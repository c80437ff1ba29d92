#pragma once
// Process-wide memory settings.

namespace tavrin::sys {

// Keeps the allocator from giving every thread a heap of its own. glibc's malloc opens up to
// eight arenas per core as threads allocate at the same time, and each keeps what it once held;
// the local server runs a thread per open connection, so a page with a few connections would
// otherwise leave several mostly idle arenas behind. Call once, first thing.
void limitAllocatorArenas();

}  // namespace tavrin::sys
