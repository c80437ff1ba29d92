#pragma once
// Downloading the package from one URL in a single plain GET: the fallback when ranges are not
// to be had. Runs on the caller's thread; publishes progress through the context's setter.

#include <stop_token>
#include <string>

#include "installer/fetch_context.hpp"

namespace tavrin {

// The whole body. Errors: the transport's (with the watchdogs: no headers within 15 s, no data
// for 20 s), "HTTP <status>" for anything but 200, "下载不完整" for a body shorter than
// declared, the size bound, and the stop token's cancellation.
[[nodiscard]] Result<Package> fetchSingle(const FetchContext& context, std::stop_token stop,
                                          const std::string& url);

}  // namespace tavrin
