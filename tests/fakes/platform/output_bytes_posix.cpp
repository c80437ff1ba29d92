/*
 * Leaves the output alone, since POSIX streams write bytes unchanged.
 */
#include "tests/fakes/platform/output_bytes.hpp"

namespace fake {

void writeOutputAsBytes() {}

}  // namespace fake
