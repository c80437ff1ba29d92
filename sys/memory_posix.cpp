#include "sys/memory.hpp"

#include <malloc.h>

namespace tavrin::sys {

void limitAllocatorArenas() {
  // Two: the program's work is light and seldom parallel; contention on one lock costs less than
  // the memory of many heaps.
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace tavrin::sys
