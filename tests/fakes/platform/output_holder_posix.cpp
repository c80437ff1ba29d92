/*
 * Refuses with a message and -1, whatever duration is asked.
 */
#include "tests/fakes/platform/output_holder.hpp"

#include <iostream>

namespace fake {

int startOutputHolder(const std::string&) {
  std::cerr << "no output holder on this system\n";
  return -1;
}

}  // namespace fake
