#include "sys/console_text.hpp"

namespace tavrin::sys {

// Linux tools write in the locale's encoding, which is UTF-8 on every desktop we run on; text
// that is not UTF-8 is left to the reply writers, which replace what cannot be shown.
std::string consoleTextToUtf8(std::string text) { return text; }

}  // namespace tavrin::sys
