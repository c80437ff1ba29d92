#pragma once
// The machine's network interfaces as the OS reports them right now.

#include <string>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

struct InterfaceAddress {
  std::string address;  // standard text, IPv4 or IPv6, without a zone
  int prefixLength = 0;
};

struct NetInterface {
  std::string name;
  bool up = false;        // administratively up
  bool loopback = false;
  std::vector<InterfaceAddress> addresses;  // IPv4 and IPv6 only; may be empty
};

// Interfaces in the order the OS lists them, each once.
[[nodiscard]] Result<std::vector<NetInterface>> listInterfaces();

}  // namespace tavrin::sys
