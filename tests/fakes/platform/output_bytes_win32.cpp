/*
 * Puts both descriptors into binary mode, so later writes skip newline translation.
 */
#include "tests/fakes/platform/output_bytes.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace fake {

void writeOutputAsBytes() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace fake
