#pragma once
// How the Windows HTTP client reads WinHTTP's error numbers. Plain logic over the documented
// numbers (ERROR_WINHTTP_*, 12000 and up), so it is built and tested on every platform.

#include <cstdint>
#include <string>

#include "sys/error.hpp"

namespace tavrin::sys {

// A failed WinHTTP call with what was known about the exchange when it failed.
struct WinHttpFailure {
  uint32_t code = 0;       // GetLastError() or the asynchronous result's error
  bool viaProxy = false;   // the request went to a proxy
  bool tunnel = false;     // https through that proxy: the proxy is the peer until the tunnel is up
  bool headersIn = false;  // the final response's headers had arrived
};

ErrorKind winHttpErrorKind(const WinHttpFailure& failure);

// "ERROR_WINHTTP_CANNOT_CONNECT (12029)" for the numbers the client meets, "error 1234" otherwise.
std::string winHttpErrorName(uint32_t code);

}  // namespace tavrin::sys
