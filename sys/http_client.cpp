#include "sys/http_client.hpp"

#include <algorithm>

namespace tavrin::sys {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop,
                                      const HeadersSink& onHeaders, const BodySink& onBody) {
  HttpSession session(*this);
  return session.send(request, std::move(stop), onHeaders, onBody);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins: of two Set-Cookie entries, only the earlier value is returned.
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace tavrin::sys
