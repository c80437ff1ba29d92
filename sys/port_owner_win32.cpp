// Windows: the TCP listener table with owning process ids (iphlpapi), then the image path of that
// process. The path of an elevated or another account's process is closed to a process without
// administrator rights, and the system's own listeners (HTTP.sys, pid 4) have no image path.
#include "sys/port_owner.hpp"

// winsock2.h before windows.h (through handle_win32.hpp), and iphlpapi.h after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "sys/handle_win32.hpp"

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace tavrin::sys {
namespace {

namespace fs = std::filesystem;

// The listener table of one address family; empty when it cannot be read.
std::vector<std::byte> listenerTable(ULONG family) {
  std::vector<std::byte> table;
  DWORD size = 0;
  // The table may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD status = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                               family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (status == NO_ERROR) return table;
    if (status != ERROR_INSUFFICIENT_BUFFER) break;
    table.assign(size, std::byte{0});
  }
  return {};
}

// The owner of the listener a connection to 127.0.0.1:port reaches: one bound to 127.0.0.1
// before one bound to every IPv4 address, before a dual-stack one bound to every IPv6 address.
std::optional<DWORD> listenerProcess(std::uint16_t port) {
  const DWORD wantedPort = htons(port);
  std::optional<DWORD> loopback, anyV4, anyV6;
  auto v4 = listenerTable(AF_INET);
  if (!v4.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if ((row.dwLocalPort & 0xFFFF) != wantedPort) continue;
      if (row.dwLocalAddr == htonl(INADDR_LOOPBACK)) loopback = row.dwOwningPid;
      if (row.dwLocalAddr == htonl(INADDR_ANY)) anyV4 = row.dwOwningPid;
    }
  }
  auto v6 = listenerTable(AF_INET6);
  if (!v6.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if ((row.dwLocalPort & 0xFFFF) != wantedPort) continue;
      const IN6_ADDR any = IN6ADDR_ANY_INIT;
      if (std::memcmp(row.ucLocalAddr, &any, sizeof any) == 0) anyV6 = row.dwOwningPid;
    }
  }
  if (loopback) return loopback;
  if (anyV4) return anyV4;
  return anyV6;
}

// A file opened only to ask who it is; any access, shared with everyone.
win32::UniqueHandle openForIdentity(const fs::path& path) {
  return win32::UniqueHandle(::CreateFileW(path.c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
}

}  // namespace

std::optional<std::uint32_t> loopbackListenerProcess(std::uint16_t port) {
  const auto pid = listenerProcess(port);
  if (!pid || *pid == 0) return std::nullopt;
  return *pid;
}

std::optional<fs::path> loopbackListenerProgram(std::uint16_t port) {
  const auto pid = loopbackListenerProcess(port);
  return pid ? processProgram(*pid) : std::nullopt;
}

std::optional<fs::path> processProgram(std::uint32_t processId) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) return std::nullopt;
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return std::nullopt;
  image.resize(length);
  return fs::path(image);
}

std::optional<unsigned> loopbackClientAccount(std::uint16_t, std::uint16_t) {
  // The elevated browser's command line, ticket included, is out of other accounts' reach here.
  return std::nullopt;
}

bool isSameFile(const fs::path& a, const fs::path& b) {
  auto first = openForIdentity(a);
  auto second = openForIdentity(b);
  if (!first.valid() || !second.valid()) return false;
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  if (!::GetFileInformationByHandle(first.get(), &one) ||
      !::GetFileInformationByHandle(second.get(), &two)) {
    return false;
  }
  return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
         one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

}  // namespace tavrin::sys
