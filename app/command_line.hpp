#pragma once
// The program's own arguments: it takes none to run, `--version` and `--help` to answer and end.

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

enum class CommandLineAction { run, version, help, refuse };

struct CommandLineAnswer {
  // What is printed: on standard output for an answer, on standard error for a refusal.
  std::string text;
  int exitStatus = 0;
  bool toStandardError = false;
};

[[nodiscard]] CommandLineAction readCommandLine(const std::vector<std::string>& args);

// The name and version, one line.
[[nodiscard]] std::string versionText();

// What the program does, the environment variables it reads and where its files are.
[[nodiscard]] std::string helpText();

// What to print and the status to end with, for any action other than run; nullopt to run.
[[nodiscard]] std::optional<CommandLineAnswer> answerCommandLine(
    const std::vector<std::string>& args);

}  // namespace tavrin
