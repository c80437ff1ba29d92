#pragma once
// The command line of a Windows program, built from separate arguments.
//
// Windows hands a child one string; the child's C runtime (and CommandLineToArgvW) splits it back
// into arguments with the Microsoft C runtime rules. Quoting by those rules gives the child
// exactly the arguments we meant, whatever blanks, quotes or backslashes they hold. Portable, so
// that the rules are tested on every platform; only the Windows process layer uses it.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sys {

// One argument as the Microsoft C runtime reads it back: unchanged when it needs no quoting,
// otherwise in double quotes with its quotes and the backslashes before them escaped.
[[nodiscard]] std::string quoteWindowsArgument(std::string_view argument);

// The program (always quoted: a path may hold blanks, never a quote) followed by the arguments,
// separated by single blanks. UTF-8 in, UTF-8 out; the caller widens it at the OS boundary.
[[nodiscard]] std::string windowsCommandLine(std::string_view program,
                                             const std::vector<std::string>& arguments);

}  // namespace tavrin::sys
