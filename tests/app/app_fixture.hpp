#pragma once
// An App over a temporary program folder, with recording hooks in place of ending the program
// and of the window.

#include <atomic>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/endpoints.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin::test {

class AppFixture {
 public:
  AppFixture() {
    config.load(dir.path(), [] { return std::string("host-pc"); });
  }

  Reply post(Reply (*handler)(App&, const Request&), std::string body, std::string query = {}) {
    return handler(app, Request{.method = "POST",
                                .path = "/",
                                .query = std::move(query),
                                .host = "127.0.0.1:47811",
                                .body = std::move(body)});
  }
  nlohmann::json json(const Reply& reply) { return nlohmann::json::parse(reply.body); }
  std::string savedFile() { return readFile(dir / "config.json"); }

  TempDir dir;
  ConfigStore config;
  Heartbeat heartbeat;
  std::atomic<int> shutdowns{0};
  std::vector<std::string> windowOps;
  bool nativeWindow = false;
  int browserWindowsOpened = 0;
  ApiKey apiKey{"test-key"};
  // No mirrors: a download started by an endpoint ends at once, without going to the network.
  // Declared before the task group, so that probes started in it end before it goes away.
  Downloader downloader{dir / "core", config, {.builtin = {}, .osWord = "linux"}};
  TaskGroup background;
  Core core{dir / "core",
            config,
            {},
            CoreTimings{.pollEvery = std::chrono::milliseconds(100),
                        .nodeCheck = {.handshakeWindow = std::chrono::milliseconds(1500),
                                      .askEvery = std::chrono::milliseconds(100)}}};
  App app{
      .config = config,
      .heartbeat = heartbeat,
      .shutdown = [this] { ++shutdowns; },
      // Records what the endpoint hands over; which names a window knows is its own business.
      .windowOp =
          [this](std::string_view op) {
            windowOps.emplace_back(op);
            return nativeWindow;
          },
      .openBrowserWindow =
          [this] {
            ++browserWindowsOpened;
            return true;
          },
      .background = background,
      .core = core,
      .downloader = downloader,
      .apiKey = apiKey,
      .quitDelay = std::chrono::milliseconds(50),
  };
};

}  // namespace tavrin::test
