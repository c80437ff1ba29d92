#include "sys/foreground.hpp"

namespace tavrin::sys {

void allowForegroundWindow(std::optional<std::uint32_t>) {}

}  // namespace tavrin::sys
