#pragma once
// What the endpoints work on: the one settings store, the room's core, the heartbeat, the way to
// end the program and the window. Built once by the entry; tests build their own with recording
// hooks.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "app/api_key.hpp"
#include "app/lifecycle.hpp"
#include "app/list_text_cache.hpp"
#include "app/routes.hpp"
#include "config/config.hpp"
#include "core/core.hpp"
#include "installer/downloader.hpp"
#include "sys/port_owner.hpp"
#include "sys/task_group.hpp"

namespace tavrin {

struct App {
  ConfigStore& config;
  Heartbeat& heartbeat;
  // Ends the program (stops the room's core, exits with status 0). Never returns in the program.
  std::function<void()> shutdown;
  // Hands a window operation to the program's own window; false when there is none.
  std::function<bool(std::string_view)> windowOp;
  // Opens another browser window on the page, with a fresh ticket in its address; false when none
  // could be asked for. A second start asks for it while no window of our own shows the page.
  std::function<bool()> openBrowserWindow;
  // Work that outlives a request (the delayed quit); joined when the group goes away.
  TaskGroup& background;
  // The room's core supervisor, with the node checker.
  Core& core;
  // The installer of the EasyTier programs.
  Downloader& downloader;
  // The run's key, and the tickets that stand for it.
  ApiKey& apiKey;
  // The account that owns the client end of a request's connection, where the system can say
  // (tests pass their own).
  std::function<std::optional<unsigned>(const Request&)> requestAccount = [](const Request& r) {
    return sys::loopbackClientAccount(r.clientPort, r.serverPort);
  };
  std::chrono::milliseconds quitDelay{300};  // lets the quit reply reach the page first
  // Whether a room's core is running (a reinstall must wait for the room to end).
  std::function<bool()> roomRunning = [this] { return core.running(); };
  // The status reply's log and note tails as JSON text, reused while the lines stay the same.
  ListTextCache logText;
  ListTextCache noteText;
};

// The route table of the local API.
Routes buildRoutes(App& app);

}  // namespace tavrin
