#pragma once
// Which proxy the installer's requests go through: the standard proxy environment variables
// first, loopback always direct, otherwise the proxy switched on in the Windows Internet settings.
//
// The Windows setting is read once at start with the `reg` tool; Linux has no system-wide setting,
// so there only the environment counts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/http_client.hpp"

namespace tavrin {

// Reads an environment variable; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The proxy the usual variables name for the URL (HTTPS_PROXY / https_proxy for https,
// HTTP_PROXY / http_proxy for http, upper case first), or empty when there is none or NO_PROXY /
// no_proxy excludes the host. Loopback hosts are never proxied.
[[nodiscard]] std::string environmentProxy(std::string_view url, const EnvironmentLookup& env);

// The system proxy from the output of `reg query "HKCU\...\Internet Settings"`: nullopt when it is
// switched off, missing, only for other protocols, or not a usable address.
[[nodiscard]] std::optional<std::string> parseRegProxy(std::string_view output);

// Runs the query on Windows; nullopt on other systems and on any failure.
[[nodiscard]] std::optional<std::string> systemProxy();

// The rule for the shared HTTP client: the environment's answer when it names a proxy, no proxy
// for loopback hosts, else the system proxy (when there is one).
[[nodiscard]] sys::ProxyRule installerProxyRule(std::optional<std::string> systemProxy,
                                                EnvironmentLookup env);

}  // namespace tavrin
