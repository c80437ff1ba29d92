#include "installer/short_error.hpp"

#include <algorithm>
#include <cctype>

namespace tavrin {

namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool isAscii(const std::string& text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
}

std::string lowerCase(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string shortErr(const std::optional<Error>& error) {
  if (!error) return "没有数据";
  const ErrorKind kind = error->kind;
  // Stopped on purpose (a newer start, the watchdog of a probe run): not the mirror's fault, and
  // the library's own words for it are English.
  if (kind == ErrorKind::canceled) return "已取消";
  // A sentence of our own in the player's words, with no library text behind it (which package
  // to install, say), is meant to be read whole.
  if (kind == ErrorKind::other && error->detail.empty() && !isAscii(error->message)) {
    return error->message;
  }
  const std::string text = error->detail.empty() ? error->message : error->detail;
  if (kind == ErrorKind::proxy || contains(text, "Forbidden") || contains(text, "proxyconnect")) {
    return "被网络拦截";
  }
  if (kind == ErrorKind::certificate || contains(text, "certificate") || contains(text, "x509")) {
    return "证书错误";
  }
  if (kind == ErrorKind::timeout || contains(text, "deadline") ||
      contains(lowerCase(text), "timeout")) {
    return "超时";
  }
  if (kind == ErrorKind::dns || contains(text, "no such host")) return "域名解析失败";
  if (kind == ErrorKind::refused || contains(text, "refused")) return "连接被拒绝";
  if (kind == ErrorKind::reset || contains(text, "reset")) return "连接被重置";
  if (kind == ErrorKind::truncated) return "下载不完整";
  if (text.size() > 40) {
    // Cut where a character begins: the system's own texts are Chinese on a Chinese Windows.
    std::size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
  }
  return text;
}

}  // namespace tavrin
