/*
 * Gives tests scratch folders, whole-file reads and writes, paths to the fake programs, polling
 * and the port a server reports. A test server is spawned from fakeProgram(), then
 * readReportedPort() takes its first line, which yields the port to connect to. The two file
 * helpers report no failure to their caller.
 */
#include "tests/support/test_support.hpp"

#include <atomic>
#include <charconv>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "sys/os.hpp"

namespace tavrin::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("tavrin-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    // False means the name already exists, so the loop draws another rather than share a folder;
    // other failures throw.
    if (std::filesystem::create_directory(path_)) break;
  }
  // Whatever the umask: the program trusts a folder (TAVRIN_DIR, a core folder inside) only when
  // no account but root / administrators can change it, and the tests' folders are meant to be.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::filesystem::path fakeProgram(std::string_view name) {
  return std::filesystem::path(TAVRIN_FAKES_DIR) /
         (std::string(name) + std::string(sys::executableSuffix()));
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Tested before the deadline, so the condition runs at least once, even with a limit of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Result<std::uint16_t> readReportedPort(sys::Process& process, std::string_view program) {
  auto line = process.readLine();
  std::uint16_t port = 0;
  // Parsing starts after the five characters of "PORT ": "PORT 8080" gives 8080, while "PORT
  // 70000" does not fit 16 bits and is refused, as is 0.
  if (!line || !line->starts_with("PORT ") ||
      std::from_chars(line->data() + 5, line->data() + line->size(), port).ec != std::errc() ||
      port == 0) {
    return std::unexpected(Error::user(
        std::string(program) + " did not report its port: " + line.value_or("<end of output>")));
  }
  return port;
}

}  // namespace tavrin::test
