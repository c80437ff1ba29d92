/*
 * Constantly false, so shared tests can ask without a platform check.
 */
#include "tests/support/wine.hpp"

namespace tavrin::test {

bool runningUnderWine() { return false; }

}  // namespace tavrin::test
