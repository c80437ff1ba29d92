#pragma once
// Makes the virtual network behave like a home LAN on Windows: the core through the firewall,
// the adapter first in the metric order, its network private, inbound traffic from the room's
// /24 to the room's own address allowed, and both rules taken away again when the room ends.
// Everything runs through the system's own tools; each outcome becomes one "[调优]" log line, and
// no failure stops the room.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

// Runs a program found in the search path with the arguments, without a window and without a
// deadline. The error message reads "<system error> <output trimmed>", so the notes show the
// tool's own words.
using CommandRunner =
    std::function<Result<void>(const std::string& program, const std::vector<std::string>& args)>;

CommandRunner systemCommandRunner();

class Tuning {
 public:
  explicit Tuning(CommandRunner run) : run_(std::move(run)) {}

  // Before every launch when the firewall setting is on. Returns the log line.
  std::string allowCoreFirewall(const std::string& corePath);

  // Once per run, on the first virtual address. Returns one line, or two with the firewall on.
  std::vector<std::string> tuneNetwork(std::string_view address, bool fixFirewall);

  // When the room ends and when the program does: no rule stays open for a network that is gone.
  // A rule that is not there (the room never had an address) is no failure, so nothing is said.
  void removeRules();

 private:
  CommandRunner run_;
};

}  // namespace tavrin
