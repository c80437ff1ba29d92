#pragma once
// The command lines of the two EasyTier programs, in one place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The adapter name the room's core creates; the network watcher and the tuning rely on it.
inline constexpr std::string_view adapterName = "Tavrin";

std::filesystem::path corePath(const std::filesystem::path& coreDir);
std::filesystem::path cliPath(const std::filesystem::path& coreDir);

struct RoomCommand {
  std::string networkName;
  std::string networkSecret;
  std::string hostname;
  uint16_t rpcPort = 0;
  std::vector<std::string> peers;
  std::string extraArgs;  // as typed; split at runs of white space, no quoting
};

// --network-name, --network-secret, -d, --dev-name, --hostname, --rpc-portal, a -p per peer,
// then the extra arguments.
std::vector<std::string> roomArguments(const RoomCommand& command);

// A throw-away core that only joins a random network through one node: no adapter, no listener.
std::vector<std::string> probeArguments(std::string_view networkName, std::string_view secret,
                                        uint16_t rpcPort, std::string_view uri);

// -p 127.0.0.1:PORT followed by the request.
std::vector<std::string> cliArguments(uint16_t rpcPort, const std::vector<std::string>& request);

std::string rpcAddress(uint16_t rpcPort);

}  // namespace tavrin
