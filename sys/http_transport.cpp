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
