#include "sys/windows_command_line.hpp"

namespace tavrin::sys {

std::string quoteWindowsArgument(std::string_view argument) {
  // An empty argument must still occupy its place, so it is quoted too.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes right before a quote escape each other, and one more escapes the quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      // Elsewhere backslashes are taken literally.
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote they are doubled, or the last one would escape it.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote without any escaping, so it is only wrapped.
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& argument : arguments) {
    line += ' ';
    line += quoteWindowsArgument(argument);
  }
  return line;
}

}  // namespace tavrin::sys
