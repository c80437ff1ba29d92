#pragma once
// Facts about the running program and the machine, and the few OS services around elevation.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

// The program's own arguments after its name, in UTF-8. On Windows they are read again from the
// wide command line, since argv holds them in the ANSI code page; elsewhere they are argv's.
[[nodiscard]] std::vector<std::string> programArguments(int argc, char** argv);

// Full path of the running executable; an error when the OS cannot tell.
[[nodiscard]] Result<std::filesystem::path> programPath();

// The computer's name as the OS reports it; an error when it cannot be read.
[[nodiscard]] Result<std::string> hostName();

// The platform's words in file names: "" or ".exe" after a program name, and the OS word of the
// EasyTier release assets ("linux", "windows").
[[nodiscard]] std::string_view executableSuffix();
[[nodiscard]] std::string_view assetOsWord();

// True when the process may create a virtual network adapter: administrator on Windows, root on
// Linux.
[[nodiscard]] bool isElevated();

// Asks the OS to start this executable again with elevated rights and the given arguments. On
// Windows it returns once the request is made. On Linux it goes through pkexec and returns when
// the elevated program has ended (pkexec becomes that program, so its exit status is the
// program's, unless it is pkexec's own 126 or 127 for a refusal or no way to ask).
// pkexec runs the program itself, so that a polkit action naming it can say what the password
// is for; pkexec drops the environment, so the program's switches, the display variables a
// browser window needs and the proxy variables (which may hold a password) travel on its
// standard input, announced by the argument kHandOverArgument before the program's own (see
// adoptHandedOverSettings). TAVRIN_DIR is not handed over: the elevated program takes no folder
// from its user's environment. Errors when no elevation route exists, the request could not be
// made, or the user refused or dismissed it.
[[nodiscard]] Result<void> relaunchElevated(const std::vector<std::string>& args);

// The first argument of an elevated copy whose settings come on standard input.
inline constexpr std::string_view kHandOverArgument = "--settings-on-stdin";

// In the copy that relaunchElevated started: takes kHandOverArgument off the front of `args` and
// puts the variables that came on standard input into the environment (a command line is
// readable by every account on the machine). Does nothing in any other start and on Windows.
// Call first thing, before any thread runs.
void adoptHandedOverSettings(std::vector<std::string>& args);

// How to start the program with the rights it needs, in the platform's words (one line).
[[nodiscard]] std::string_view elevationAdvice();

// Tells the user something when there may be no page to show it: a message box on Windows; on
// Linux the standard error stream and, where the desktop has one, a notification. Returns once
// the user has seen it (box closed) or it is handed over.
void showMessage(std::string_view title, std::string_view text);

// The local time of day as "HH:MM:SS" (24-hour clock), for log lines.
[[nodiscard]] std::string localTimeOfDay();

// Whether this platform adjusts firewall and adapter settings for the virtual network (Windows
// does, through its own tools; on Linux nothing is changed).
[[nodiscard]] bool adapterTuningAvailable();

// This process's resident memory in bytes, and its own CPU time (children not counted); for
// benchmarks. nullopt where the OS cannot tell.
[[nodiscard]] std::optional<std::size_t> residentMemoryBytes();
[[nodiscard]] std::chrono::nanoseconds processCpuTime();

// The value of an environment variable; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment(const std::string& name);

// True when the variable holds a non-empty value (the "switch" variables of the program).
[[nodiscard]] inline bool environmentFlag(const std::string& name) {
  auto value = environment(name);
  return value && !value->empty();
}

}  // namespace tavrin::sys
