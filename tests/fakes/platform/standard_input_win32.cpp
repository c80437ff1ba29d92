#include "tests/fakes/platform/standard_input.hpp"

#include <windows.h>

namespace fake {

// A launcher's stdin pipe is of type pipe; the NUL device is a character device, and so is a
// console, where nobody will close our input either.
bool standardInputIsNullDevice() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
  return GetFileType(input) != FILE_TYPE_PIPE;
}

}  // namespace fake
