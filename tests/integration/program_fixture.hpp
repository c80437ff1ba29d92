#pragma once
// Starts the real program on its fixed port, with a temporary program folder, no window and no
// browser to find, and talks to it over HTTP with the key it wrote into that folder.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "sys/net.hpp"
#include "sys/process.hpp"
#include "tests/support/local_api.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& programFolder,
                          std::vector<std::pair<std::string, std::string>> env = {})
      : folder_(programFolder) {
    std::filesystem::create_directories(noBrowsers_.path());
    env.emplace_back("TAVRIN_DIR", programFolder.string());
    env.emplace_back("TAVRIN_NO_WINDOW", "1");
    // An empty PATH: no browser and no opener can be found, so no window ever opens.
    env.emplace_back("PATH", noBrowsers_.path().string());
    // The program starts installing EasyTier at once when its core folder is empty; a proxy on a
    // closed loopback port makes every download fail at once instead of going out to the internet.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      env.emplace_back(name, "http://127.0.0.1:9");
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) env.emplace_back(name, "");
    auto process = sys::Process::spawn({.program = TAVRIN_BINARY, .extraEnv = std::move(env)});
    if (!process) throw std::runtime_error(process.error().message);
    process_.emplace(std::move(*process));
    reader_ = std::jthread([this] {
      while (auto line = process_->readLine()) {
        std::lock_guard lock(mutex_);
        output_ += *line + "\n";
      }
    });
  }
  ~RunningProgram() {
    if (process_) process_->kill();
  }

  // Waits until the page is served.
  bool waitUntilServing() {
    return waitFor([] { return http("GET", "/").status == 200; }, std::chrono::seconds(30));
  }

  // The API with the key the program wrote before it began to serve.
  [[nodiscard]] LocalApi api() const { return LocalApi::ofFolder(folder_); }

  void interrupt() { process_->interrupt(); }
  // Ends the program on the spot, as a crash or the task manager would.
  void kill() { process_->kill(); }
  [[nodiscard]] int pid() const { return process_->pid(); }

  Result<void> wait() {
    auto result = process_->wait();
    reader_.join();
    return result;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::filesystem::path folder_;
  TempDir noBrowsers_;
  std::optional<sys::Process> process_;
  std::mutex mutex_;
  std::string output_;
  std::jthread reader_;
};

}  // namespace tavrin::test
