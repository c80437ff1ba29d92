#pragma once
// What the endpoints work on: the one settings store, the heartbeat, the way to end the program
// and the window. Built once by the entry; tests build their own with recording hooks.

#include <chrono>
#include <functional>
#include <string_view>

#include "app/lifecycle.hpp"
#include "app/routes.hpp"
#include "app/task_group.hpp"
#include "config/config.hpp"

namespace tavrin {

struct App {
  ConfigStore& config;
  Heartbeat& heartbeat;
  // Ends the program (stops the room's core, exits with status 0). Never returns in the program.
  std::function<void()> shutdown;
  // Hands a window operation to the program's own window; false when there is none.
  std::function<bool(std::string_view)> windowOp;
  // Work that outlives a request (the delayed quit); joined when the group goes away.
  TaskGroup& background;
  std::chrono::milliseconds quitDelay{300};
  // Whether a room's core is running (a reinstall must wait for the room to end).
  std::function<bool()> roomRunning = [] { return false; };  // lets the quit reply reach the page first
};

// The route table of the local API.
Routes buildRoutes(App& app);

}  // namespace tavrin
