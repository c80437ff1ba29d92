#include "sys/foreground.hpp"

#include <windows.h>

namespace tavrin::sys {

void allowForegroundWindow(std::optional<std::uint32_t> processId) {
  // A refusal (this process does not hold the foreground itself) only means the window flashes.
  (void)::AllowSetForegroundWindow(processId ? static_cast<DWORD>(*processId) : ASFW_ANY);
}

}  // namespace tavrin::sys
