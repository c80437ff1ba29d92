/*
 * Follows the /proc link of descriptor 0; where that link cannot be read, answers false.
 */
#include "tests/fakes/platform/standard_input.hpp"

#include <filesystem>
#include <system_error>

namespace fake {

bool standardInputIsNullDevice() {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/self/fd/0", error);
  return !error && target == "/dev/null";
}

}  // namespace fake
