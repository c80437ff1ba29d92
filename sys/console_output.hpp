#pragma once
// Text for whoever started the program from a terminal (the answers to --help and --version).

#include <string_view>

namespace tavrin::sys {

// Writes UTF-8 text to standard output or standard error. A Windows GUI program has neither when
// started from a console: there the text goes to the parent's console, when it has one, and to a
// redirected stream when the caller gave one. Nothing is reported when there is nowhere to write.
void writeToConsole(std::string_view text, bool toStandardError);

}  // namespace tavrin::sys
