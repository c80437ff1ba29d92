#pragma once
// Shared test helpers: a temporary folder that removes itself, waitFor for conditions that
// become true on another thread, and the port a test server reports on start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sys/error.hpp"
#include "sys/process.hpp"

namespace tavrin::test {

// A fresh, empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// A program of tests/fakes by its name, with the platform's ".exe" where it has one.
std::filesystem::path fakeProgram(std::string_view name);

// Polls the condition every few milliseconds until it holds or the limit passes. The limit is
// generous on purpose: it only matters when a test is about to fail.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

// Our test servers (fake node, mirror server) print "PORT <n>" as their first line once they
// listen. Reads that line; the error names the program and what it printed instead.
Result<std::uint16_t> readReportedPort(sys::Process& process, std::string_view program);

}  // namespace tavrin::test
