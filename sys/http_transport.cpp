/*
 * Computes what an HTTP exchange needs around its transfer: the next watchdog to fire, where a
 * redirect leads and whether it may be followed, and a key for an origin and its proxy. A Location
 * value goes through resolveLocation before RedirectRule::follow, because a relative target has no
 * https prefix and would count as plain http. Only RedirectRule keeps state between calls.
 */
#include "sys/http_transport.hpp"

#include <algorithm>

namespace tavrin::sys {

const char* httpErrorMessage(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::dns:
      return "host name could not be resolved";
    case ErrorKind::proxy:
      return "proxy failed";
    case ErrorKind::refused:
      return "connection refused";
    case ErrorKind::reset:
      return "connection reset";
    case ErrorKind::truncated:
      return "body ended early";
    case ErrorKind::timeout:
      return "request timed out";
    case ErrorKind::certificate:
      return "server certificate rejected";
    case ErrorKind::canceled:
      return "request canceled";
    default:
      return "request failed";
  }
}

HttpDeadline nextHttpDeadline(const HttpRequest& request,
                              std::chrono::steady_clock::time_point start, bool finalHeadersIn,
                              std::chrono::steady_clock::time_point lastProgress) {
  HttpDeadline earliest;
  auto consider = [&](std::chrono::milliseconds limit, std::chrono::steady_clock::time_point from,
                      const char* what) {
    // A limit of zero or less disarms its watchdog; with none armed, `at` stays at the maximum and
    // `what` null. With a 30 s total, a 10 s read limit and progress at 5 s, the read watchdog
    // wins at 15 s; with progress at 25 s, the total wins at 30 s.
    if (limit.count() > 0 && from + limit < earliest.at) earliest = {from + limit, what};
  };
  consider(request.totalTimeout, start, "request not finished in time");
  if (finalHeadersIn) {
    consider(request.readTimeout, lastProgress, "no data from the server in time");
  } else {
    consider(request.headersTimeout, start, "no response headers in time");
  }
  return earliest;
}

std::string resolveLocation(std::string_view base, std::string_view location) {
  auto schemeEnd = location.find("://");
  if (schemeEnd != std::string_view::npos && location.find_first_of("/?#") > schemeEnd) {
    return std::string(location);
  }
  const auto baseScheme = base.find("://");
  const auto pathStart = baseScheme == std::string_view::npos
                             ? base.size()
                             : base.find_first_of("/?#", baseScheme + 3);
  const auto origin = base.substr(0, pathStart);
  const auto resource = base.substr(0, base.find('#'));
  if (location.starts_with("//")) {
    return std::string(base.substr(0, baseScheme == std::string_view::npos ? 0 : baseScheme + 1))
        .append(location);
  }
  // Must come after the "//" test, since such a value would match here too.
  if (location.starts_with('/')) return std::string(origin).append(location);
  if (location.empty()) return std::string(resource);
  if (location.starts_with('?')) {
    return std::string(resource.substr(0, resource.find('?'))).append(location);
  }
  if (location.starts_with('#')) return std::string(resource).append(location);
  // A relative path replaces the last segment of the base's path.
  auto path = resource.substr(0, resource.find('?'));
  auto lastSlash = path.rfind('/');
  if (lastSlash == std::string_view::npos || lastSlash < origin.size()) {
    return std::string(origin).append("/").append(location);
  }
  return std::string(path.substr(0, lastSlash + 1)).append(location);
}

namespace {

bool isHttps(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::ranges::equal(url.substr(0, scheme.size()), scheme, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

RedirectRule::RedirectRule(std::string_view firstUrl) : wentOverHttps_(isHttps(firstUrl)) {}

bool RedirectRule::follow(std::string_view target) {
  const bool secure = isHttps(target);
  if (wentOverHttps_ && !secure) return false;
  // Once set, this stays set: http to https is accepted, and plain http is refused from then on. A
  // refused target leaves it unchanged.
  wentOverHttps_ = wentOverHttps_ || secure;
  return true;
}

Error RedirectRule::refusal(std::string_view target) {
  return Error::of(ErrorKind::other, httpErrorMessage(ErrorKind::other),
                   "redirect from https to plain http refused: " + std::string(target));
}

std::string httpOriginOf(std::string_view url, std::string_view proxy) {
  auto scheme = url.find("://");
  auto hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto hostEnd = url.find_first_of("/?#", hostStart);
  std::string origin(url.substr(0, hostEnd));
  std::ranges::transform(origin, origin.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return origin.append(" via ").append(proxy);
}

}  // namespace tavrin::sys
