#pragma once
// The EasyTier stand-ins of tests/fakes for room tests: a core folder holding the fake programs,
// a fake public node, and the mode file that switches their faults.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "sys/process.hpp"

namespace tavrin::test {

// Copies the fake easytier-core and easytier-cli into the folder (created when missing).
void installFakeCore(const std::filesystem::path& coreDir);

// Replaces the faults of the fakes that run in the folder (both read it while they run).
void setFakeMode(const std::filesystem::path& coreDir, const nlohmann::json& mode);

// A fake public node on loopback; ends with the object.
class FakeNode {
 public:
  FakeNode();
  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  sys::Process process_;
  uint16_t port_ = 0;
};

// The lines of a CLI call log the fake CLI keeps in its folder.
std::vector<std::string> cliCalls(const std::filesystem::path& coreDir);

}  // namespace tavrin::test
