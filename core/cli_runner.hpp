#pragma once
// Asking a running core through easytier-cli.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

// Runs the CLI against the core whose RPC portal is on the port, in the core folder, killed at
// the deadline. Returns stdout and stderr together, terminal codes removed. Any error (cannot
// start, non-zero exit, deadline) means the text must not be used.
[[nodiscard]] Result<std::string> runCli(const std::filesystem::path& coreDir, uint16_t rpcPort,
                                         const std::vector<std::string>& request,
                                         std::chrono::milliseconds deadline, std::stop_token stop);

}  // namespace tavrin
