/*
 * Runs one easytier-cli request against the core on the given RPC port and returns its output as
 * plain text, or the error of the run.
 */
#include "core/cli_runner.hpp"

#include "core/cli_replies.hpp"
#include "core/easytier_command.hpp"
#include "core/easytier_start.hpp"
#include "sys/process.hpp"

namespace tavrin {

Result<std::string> runCli(const std::filesystem::path& coreDir, uint16_t rpcPort,
                           const std::vector<std::string>& request,
                           std::chrono::milliseconds deadline, std::stop_token stop) {
  auto result = sys::runCapture({.program = cliPath(coreDir),
                                 .args = cliArguments(rpcPort, request),
                                 .workingDir = coreDir,
                                 .dropInheritedEnv = easyTierDroppedVariables(),
                                 .trustedProgram = true},
                                deadline, std::move(stop));
  if (!result) return std::unexpected(result.error());
  // Reached only after the error check, because a failed run holds an error in place of the
  // output.
  return stripTerminalCodes(result->output);
}

}  // namespace tavrin
