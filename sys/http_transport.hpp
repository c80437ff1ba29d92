#pragma once
// What the platforms' HTTP clients share: the words of a transport failure, the watchdogs of one
// exchange and the key under which a set of open connections is handed on.

#include <chrono>
#include <string>
#include <string_view>

#include "sys/error.hpp"
#include "sys/http_client.hpp"

namespace tavrin::sys {

// The short message of a transport failure of that kind (the library's own text goes in the
// detail).
const char* httpErrorMessage(ErrorKind kind);

// The earliest watchdog of an exchange that is still armed, with what it guards.
struct HttpDeadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  const char* what = nullptr;
};

// Until the final headers are in, the headers watchdog runs from the start; after that the read
// watchdog runs from the latest progress. The total limit runs from the start throughout.
HttpDeadline nextHttpDeadline(const HttpRequest& request,
                              std::chrono::steady_clock::time_point start, bool finalHeadersIn,
                              std::chrono::steady_clock::time_point lastProgress);

// Where a redirect goes: the Location value read against the URL that answered with it. Dot
// segments ("../") are left as they stand.
std::string resolveLocation(std::string_view base, std::string_view location);

// Which redirects a request follows: once it has gone over https, never on to plain http, where
// anyone on the way could read what is sent and change what comes back (a download included).
// Both clients ask it before every hop they follow.
class RedirectRule {
 public:
  explicit RedirectRule(std::string_view firstUrl);
  // Whether the redirect to `target` (already read against the URL it came from) may be followed;
  // when it may, it is taken as the request's next hop.
  [[nodiscard]] bool follow(std::string_view target);
  // The error of a request whose redirect was refused.
  [[nodiscard]] static Error refusal(std::string_view target);

 private:
  bool wentOverHttps_;
};

// "scheme://host:port" of a URL in lower case, and the proxy it goes through.
std::string httpOriginOf(std::string_view url, std::string_view proxy);

}  // namespace tavrin::sys
