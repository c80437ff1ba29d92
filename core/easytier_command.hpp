#pragma once
// The command lines of the two EasyTier programs, in one place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

// The adapter name the room's core creates; the network watcher and the tuning rely on it.
inline constexpr std::string_view adapterName = "Tavrin";

std::filesystem::path corePath(const std::filesystem::path& coreDir);
std::filesystem::path cliPath(const std::filesystem::path& coreDir);

// The core's listeners when it is given none: tcp and udp on this port, wg and ws on the next,
// quic and wss on the one after, faketcp on the fourth. The core does not start while another
// program holds one of them.
inline constexpr uint16_t coreDefaultListenerPort = 11010;
inline constexpr int coreDefaultListenerPorts = 4;

struct RoomCommand {
  std::string networkName;
  std::string hostname;
  uint16_t rpcPort = 0;
  uint16_t listenerPort = 0;          // 0: the core's default listeners
  std::vector<std::string> peers;     // checked addresses (see room_settings.hpp)
  std::vector<std::string> switches;  // allowed extra switches, one word each
};

// --network-name, -d, --dev-name, --hostname, --rpc-portal, with a listener port its tcp and udp
// --listeners, a --peers=<uri> per peer, then the extra switches. Texts that come from the player
// are one word each ("--hostname=<name>"), so none of them can be read as an option. The secret is
// not on it: see secretEnvironment.
std::vector<std::string> roomArguments(const RoomCommand& command);

// A throw-away core that only joins a random network through one node: no adapter, no listener.
std::vector<std::string> probeArguments(std::string_view networkName, uint16_t rpcPort,
                                        std::string_view uri);

// The network secret as the core reads it from its environment (ET_NETWORK_SECRET stands for
// --network-secret). A command line can be read by every account on the machine; a process's
// environment only by its owner and administrators.
std::vector<std::pair<std::string, std::string>> secretEnvironment(std::string_view secret);

// -p 127.0.0.1:PORT followed by the request.
std::vector<std::string> cliArguments(uint16_t rpcPort, const std::vector<std::string>& request);

std::string rpcAddress(uint16_t rpcPort);

}  // namespace tavrin
