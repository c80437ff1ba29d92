#pragma once
// A proxy URL taken apart for an HTTP library that wants the server and the credentials apart:
// "http://user:secret@host:port/" gives "host:port", "user" and "secret".

#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin::sys {

struct ProxyAddress {
  std::string server;    // "host", "host:port" or "[v6]:port"
  std::string user;      // percent-decoded; empty when none was written
  std::string password;  // percent-decoded
};

// Only plain HTTP proxies ("http://" or no scheme) can be used; any other scheme, an empty host or
// a bad port is an error of kind proxy.
[[nodiscard]] Result<ProxyAddress> parseProxyAddress(std::string_view url);

}  // namespace tavrin::sys
