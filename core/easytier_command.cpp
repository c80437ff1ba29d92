#include "core/easytier_command.hpp"

#include <cctype>

#include "sys/os.hpp"
#include "sys/path_text.hpp"

namespace tavrin {

std::filesystem::path corePath(const std::filesystem::path& coreDir) {
  return coreDir / sys::pathFromUtf8("easytier-core" + std::string(sys::executableSuffix()));
}

std::filesystem::path cliPath(const std::filesystem::path& coreDir) {
  return coreDir / sys::pathFromUtf8("easytier-cli" + std::string(sys::executableSuffix()));
}

std::string rpcAddress(uint16_t rpcPort) { return "127.0.0.1:" + std::to_string(rpcPort); }

std::vector<std::string> roomArguments(const RoomCommand& command) {
  std::vector<std::string> args{"--network-name",
                                command.networkName,
                                "--network-secret",
                                command.networkSecret,
                                "-d",
                                "--dev-name",
                                std::string(adapterName),
                                // One word: a name such as "-_-" would otherwise be read as
                                // an option and the core would refuse to start.
                                "--hostname=" + command.hostname,
                                "--rpc-portal",
                                rpcAddress(command.rpcPort)};
  for (const auto& peer : command.peers) {
    args.emplace_back("-p");
    args.push_back(peer);
  }
  std::string word;
  for (char c : command.extraArgs + " ") {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) args.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return args;
}

std::vector<std::string> probeArguments(std::string_view networkName, std::string_view secret,
                                        uint16_t rpcPort, std::string_view uri) {
  return {"--network-name",
          std::string(networkName),
          "--network-secret",
          std::string(secret),
          "--no-tun",
          "--no-listener",
          "--hostname",
          "tavrin-probe",
          "--rpc-portal",
          rpcAddress(rpcPort),
          "-p",
          std::string(uri)};
}

std::vector<std::string> cliArguments(uint16_t rpcPort, const std::vector<std::string>& request) {
  std::vector<std::string> args{"-p", rpcAddress(rpcPort)};
  args.insert(args.end(), request.begin(), request.end());
  return args;
}

}  // namespace tavrin
