#include "sys/memory.hpp"

namespace tavrin::sys {

// The Windows heap has no per-thread arenas to limit.
void limitAllocatorArenas() {}

}  // namespace tavrin::sys
