#include "core/easytier_command.hpp"

#include "sys/os.hpp"
#include "sys/path_text.hpp"

namespace tavrin {

std::filesystem::path corePath(const std::filesystem::path& coreDir) {
  return coreDir / sys::pathFromUtf8("easytier-core" + std::string(sys::executableSuffix()));
}

std::filesystem::path cliPath(const std::filesystem::path& coreDir) {
  return coreDir / sys::pathFromUtf8("easytier-cli" + std::string(sys::executableSuffix()));
}

// The loopback address keeps the control port out of reach of other machines.
std::string rpcAddress(uint16_t rpcPort) { return "127.0.0.1:" + std::to_string(rpcPort); }

std::vector<std::string> roomArguments(const RoomCommand& command) {
  std::vector<std::string> args{"--network-name",
                                command.networkName,
                                "-d",
                                "--dev-name",
                                std::string(adapterName),
                                // One word: a name such as "-_-" would otherwise be read as
                                // an option and the core would refuse to start.
                                "--hostname=" + command.hostname,
                                "--rpc-portal",
                                rpcAddress(command.rpcPort)};
  if (command.listenerPort != 0) {
    // The transports members connect to each other with; the rest of the default set stays off
    // rather than go looking for more free ports.
    const std::string port = std::to_string(command.listenerPort);
    args.push_back("--listeners=tcp://0.0.0.0:" + port);
    args.push_back("--listeners=udp://0.0.0.0:" + port);
  }
  for (const auto& peer : command.peers) args.push_back("--peers=" + peer);
  args.insert(args.end(), command.switches.begin(), command.switches.end());
  return args;
}

std::vector<std::string> probeArguments(std::string_view networkName, uint16_t rpcPort,
                                        std::string_view uri) {
  // The fixed host name can stand as its own word; the URI comes from outside and is therefore
  // joined to its option.
  return {"--network-name",
          std::string(networkName),
          "--no-tun",
          "--no-listener",
          "--hostname",
          "tavrin-probe",
          "--rpc-portal",
          rpcAddress(rpcPort),
          "--peers=" + std::string(uri)};
}

std::vector<std::pair<std::string, std::string>> secretEnvironment(std::string_view secret) {
  return {{"ET_NETWORK_SECRET", std::string(secret)}};
}

std::vector<std::string> cliArguments(uint16_t rpcPort, const std::vector<std::string>& request) {
  // The request {"peer"} gives three words: -p, the RPC address, peer.
  std::vector<std::string> args{"-p", rpcAddress(rpcPort)};
  args.insert(args.end(), request.begin(), request.end());
  return args;
}

}  // namespace tavrin
