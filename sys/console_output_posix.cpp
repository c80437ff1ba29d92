#include <cstdio>

#include "sys/console_output.hpp"

namespace tavrin::sys {

void writeToConsole(std::string_view text, bool toStandardError) {
  std::FILE* stream = toStandardError ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace tavrin::sys
