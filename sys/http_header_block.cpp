#include "sys/http_header_block.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace tavrin::sys {

namespace {

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int statusOf(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  auto rest = trim(line.substr(space + 1));
  int status = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  // Parsing stops at the first non-digit and must have consumed exactly three characters: "200 OK"
  // gives 200, "2000" gives 0.
  if (error != std::errc() || end - rest.data() != 3) return 0;
  return status;
}

}  // namespace

void addHeaderLine(std::string_view line, int& status, HttpHeaders& headers) {
  if (line.starts_with("HTTP/")) {
    status = statusOf(line);
    headers.clear();
  } else if ((line.starts_with(' ') || line.starts_with('\t')) && !headers.empty()) {
    auto more = trim(line);
    if (!more.empty()) headers.back().second.append(" ").append(more);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    headers.emplace_back(std::string(trim(line.substr(0, colon))),
                         std::string(trim(line.substr(colon + 1))));
  }
}

HeaderBlock parseHeaderBlock(std::string_view text) {
  HeaderBlock block;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    addHeaderLine(line, block.status, block.headers);
  }
  return block;
}

std::optional<int64_t> declaredContentLength(const HttpHeaders& headers) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto isLength = [&](const std::string& name) {
    return std::ranges::equal(name, std::string_view("content-length"),
                              [&](char a, char b) { return lower(a) == b; });
  };
  auto found =
      std::ranges::find_if(headers, [&](const auto& header) { return isLength(header.first); });
  if (found == headers.end()) return std::nullopt;
  auto digits = trim(found->second);
  int64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The number must fill the whole value: "12abc", "-1" and anything beyond int64_t give nullopt.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      length < 0) {
    return std::nullopt;
  }
  return length;
}

std::optional<int64_t> expectedBodyLength(std::string_view method, int status,
                                          const HttpHeaders& headers) {
  // Status 0, from a block without a status line, is also below 200 and so promises no length.
  if (method == "HEAD" || status < 200 || status == 204 || status == 304) return std::nullopt;
  return declaredContentLength(headers);
}

}  // namespace tavrin::sys
