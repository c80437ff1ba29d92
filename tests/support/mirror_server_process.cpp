#include "tests/support/mirror_server_process.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "sys/file.hpp"
#include "sys/path_text.hpp"

namespace tavrin::test {

namespace {

// Written aside and renamed, so the server never reads a half-written fault; the rename is retried
// while the server has the file open, which Windows does not allow.
void replaceFile(const std::filesystem::path& path, std::string_view content) {
  if (!sys::writeFileAtomically(path, content)) {
    throw std::runtime_error("cannot write " + sys::pathToUtf8(path));
  }
}

}  // namespace

Result<MirrorServer> MirrorServer::start(const MirrorOptions& options) {
  auto dir = std::make_unique<TempDir>();
  writeFile(*dir / "served.bin", options.content);
  replaceFile(*dir / "fault", options.fault);
  sys::SpawnOptions spawn;
  spawn.program = fakeProgram("mirror_server");
  spawn.args = {"--port", std::to_string(options.port), "--file", sys::pathToUtf8(*dir / "served.bin"), "--rate",
                std::to_string(options.rate), "--fault-file", sys::pathToUtf8(*dir / "fault"),
                "--count-file", sys::pathToUtf8(*dir / "count"), "--latency",
                std::to_string(options.latency.count()), "--handshake",
                std::to_string(options.handshake.count()),
                // Process gives the child no stdin pipe; the server ends when Process kills it.
                "--ignore-stdin"};
  auto process = sys::Process::spawn(spawn);
  if (!process) return std::unexpected(process.error());

  auto port = readReportedPort(*process, "mirror_server");
  if (!port) return std::unexpected(port.error());
  return MirrorServer(std::move(dir), std::move(*process), *port);
}

MirrorServer::MirrorServer(std::unique_ptr<TempDir> dir, sys::Process process, std::uint16_t port)
    : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

std::string MirrorServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void MirrorServer::setFault(std::string_view fault) { replaceFile(*dir_ / "fault", fault); }

namespace {

// The count file reads "<requests> <connections>".
int countField(const std::filesystem::path& file, int field) {
  auto text = readFile(file);
  const char* at = text.data();
  const char* end = text.data() + text.size();
  int count = 0;
  for (int i = 0; i <= field && at < end; ++i) {
    while (at < end && *at == ' ') ++at;
    count = 0;
    at = std::from_chars(at, end, count).ptr;
  }
  return count;
}

}  // namespace

int MirrorServer::requestCount() const { return countField(*dir_ / "count", 0); }

int MirrorServer::connectionCount() const { return countField(*dir_ / "count", 1); }

}  // namespace tavrin::test
