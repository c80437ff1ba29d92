// Linux: the kernel's socket tables in /proc/net give the listening socket's inode; the process
// holding a descriptor on that inode is found under /proc/<pid>/fd, and its program is
// /proc/<pid>/exe. Both are closed to other accounts' processes unless we are root.
#include "sys/port_owner.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sys {
namespace {

namespace fs = std::filesystem;

// Local addresses as the tables print them (32-bit words in host order, i.e. little-endian here):
// 127.0.0.1 first, since a listener bound to it is preferred over one bound to every address.
constexpr std::string_view kLoopbackV4 = "0100007F";
constexpr std::string_view kAnyV4 = "00000000";
constexpr std::string_view kMappedLoopbackV6 = "0000000000000000FFFF00000100007F";
constexpr std::string_view kAnyV6 = "00000000000000000000000000000000";
constexpr std::string_view kListenState = "0A";

struct ListeningSocket {
  int rank = 0;  // lower is the better match for a connection to 127.0.0.1
  std::string inode;
};

// One row of a socket table, as far as it is read here.
struct SocketRow {
  std::string_view localAddress;
  unsigned localPort = 0;
  std::string_view remoteAddress;
  unsigned remotePort = 0;
  std::string state;
  std::string uid;
  std::string inode;
};

// Splits "0100007F:1F90" into the address text and the port.
bool splitEndpoint(std::string_view text, std::string_view& address, unsigned& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  address = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  return std::from_chars(portText.data(), portText.data() + portText.size(), port, 16).ec ==
         std::errc{};
}

// Calls `visit` for every row of the table; the views in a row live only during the call.
template <class Visit>
void readSocketTable(const char* table, Visit visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues, timer, retransmits, timeout;
    SocketRow row;
    if (!(fields >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >>
          row.uid >> timeout >> row.inode)) {
      continue;
    }
    if (!splitEndpoint(local, row.localAddress, row.localPort) ||
        !splitEndpoint(remote, row.remoteAddress, row.remotePort)) {
      continue;
    }
    visit(row);
  }
}

// The listening socket of the tables that a connection to 127.0.0.1:port reaches.
std::optional<std::string> listeningInode(std::uint16_t port) {
  std::optional<ListeningSocket> best;
  const std::pair<const char*, std::vector<std::string_view>> tables[] = {
      {"/proc/net/tcp", {kLoopbackV4, kAnyV4}},
      {"/proc/net/tcp6", {kMappedLoopbackV6, kAnyV6}},
  };
  int rankBase = 0;
  for (const auto& [table, addresses] : tables) {
    readSocketTable(table, [&](const SocketRow& row) {
      if (row.state != kListenState || row.localPort != port) return;
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Address 0 means "every address"; IPv4 ranks before IPv6, the specific before the wildcard.
        const int rank = static_cast<int>(i) * 2 + rankBase;
        if (row.localAddress == addresses[i] && (!best || rank < best->rank)) {
          best = {rank, row.inode};
        }
      }
    });
    rankBase = 1;
  }
  if (!best || best->inode == "0") return std::nullopt;
  return best->inode;
}

}  // namespace

std::optional<std::uint32_t> loopbackListenerProcess(std::uint16_t port) {
  const auto inode = listeningInode(port);
  if (!inode) return std::nullopt;
  const std::string wanted = "socket:[" + *inode + "]";
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    std::uint32_t pid = 0;
    if (name.empty() || std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
                            name.data() + name.size()) {
      continue;
    }
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd;
         !fdError && fd != fdEnd; fd.increment(fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd->path(), linkError).native() == wanted && !linkError) return pid;
    }
  }
  // The holder is out of sight: a process of another account, which only root may look into.
  return std::nullopt;
}

std::optional<fs::path> processProgram(std::uint32_t processId) {
  std::error_code error;
  auto program = fs::read_symlink(fs::path("/proc") / std::to_string(processId) / "exe", error);
  if (error) return std::nullopt;
  return program;
}

std::optional<fs::path> loopbackListenerProgram(std::uint16_t port) {
  const auto pid = loopbackListenerProcess(port);
  return pid ? processProgram(*pid) : std::nullopt;
}

std::optional<unsigned> loopbackClientAccount(std::uint16_t clientPort, std::uint16_t serverPort) {
  std::optional<unsigned> account;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    readSocketTable(table, [&](const SocketRow& row) {
      // The client's end: its own port, the server's as the far end. The addresses are not
      // compared: a client may bind any 127.x.y.z, and a pair of ports names one connection.
      if (account || row.localPort != clientPort || row.remotePort != serverPort) return;
      unsigned uid = 0;
      if (std::from_chars(row.uid.data(), row.uid.data() + row.uid.size(), uid).ec == std::errc{}) {
        account = uid;
      }
    });
    if (account) break;
  }
  return account;
}

bool isSameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

}  // namespace tavrin::sys
