#pragma once
// Clocks for rules about elapsed time. The wall clock can jump (a time sync, the player changing
// the date) and must never decide how much time has passed; it is only for times shown or stored.

#include <chrono>
#include <cstdint>

namespace tavrin::sys {

// Milliseconds since an arbitrary start, counting only while the machine is awake: a suspend
// stops it, so a rule such as "no poll for 20 s" cannot fire on the first look after a resume.
// Never goes back and never jumps with the wall clock.
[[nodiscard]] int64_t awakeMilliseconds();

}  // namespace tavrin::sys
