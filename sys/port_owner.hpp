#pragma once
// Which program listens on a local TCP port: a second start hands over only to its own kind, and
// must not take a program that squats the port for the running instance.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavrin::sys {

// The executable of the process that takes connections to 127.0.0.1 on `port` (a listener bound
// to that address, else one bound to every address). nullopt when the system cannot say: no such
// listener, an owner whose details this account may not read (another account's process when
// not elevated), or an owner that is the system itself.
[[nodiscard]] std::optional<std::filesystem::path> loopbackListenerProgram(std::uint16_t port);

// The id of that process, and the executable of a process: loopbackListenerProgram in two steps,
// for a caller that needs both of one listener. nullopt when the system cannot say, as above.
[[nodiscard]] std::optional<std::uint32_t> loopbackListenerProcess(std::uint16_t port);
[[nodiscard]] std::optional<std::filesystem::path> processProgram(std::uint32_t processId);

// The account (user id) that owns the client end of a loopback TCP connection to `serverPort`
// from `clientPort`: the socket tables of Linux name it for every socket. nullopt when the system
// cannot say (no such connection; always on Windows, where no other account can read what the
// elevated program hands its own browser).
[[nodiscard]] std::optional<unsigned> loopbackClientAccount(std::uint16_t clientPort,
                                                            std::uint16_t serverPort);

// Whether two paths name the same file, whatever their spelling (links, case, short names).
// False when either cannot be read.
[[nodiscard]] bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tavrin::sys
