#pragma once
// What differs between the libcurl releases a Linux machine may have: the name of the library
// file, and the options that allow a request its protocols.

#include <curl/curl.h>

#include <span>
#include <string_view>

#include "sys/error.hpp"

namespace tavrin::sys {

// The OpenSSL build (Debian's and Ubuntu's libcurl4, and most other systems), then the GnuTLS
// build (libcurl3-gnutls), which many desktops have without the other. Both are the same ABI.
inline constexpr const char* kCurlLibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

// A loaded library. It is never unloaded (curl cannot be unloaded safely), so the handle needs no
// owner.
struct CurlLibrary {
  void* handle = nullptr;
  std::string_view name;  // the one of the names that loaded
};

// Loads the first of `names` that loads. When none does, the player reads which package to
// install.
[[nodiscard]] Result<CurlLibrary> openCurlLibrary(std::span<const char* const> names);

// A library that lacks a function this client calls: older than the client supports.
[[nodiscard]] Error curlTooOldError(std::string_view library, std::string_view function);

// A library that loaded but would not start.
[[nodiscard]] Error curlStartError(std::string_view detail);

// Allows http and https only, for the request and for every redirect it follows. The options that
// take names exist from libcurl 7.85 on; an older release (Ubuntu 22.04 has 7.81) refuses them as
// unknown and takes the bit masks instead, which later releases still accept but call deprecated.
// `set(option, value)` sets one option and returns curl's answer.
template <class SetOption>
CURLcode allowOnlyHttp(SetOption&& set) {
  CURLcode status = set(CURLOPT_PROTOCOLS_STR, "http,https");
  if (status == CURLE_OK) status = set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (status != CURLE_UNKNOWN_OPTION) return status;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  constexpr long kHttpOnly = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  status = set(CURLOPT_PROTOCOLS, kHttpOnly);
  if (status == CURLE_OK) status = set(CURLOPT_REDIR_PROTOCOLS, kHttpOnly);
#pragma GCC diagnostic pop
  return status;
}

}  // namespace tavrin::sys
