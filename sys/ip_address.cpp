/*
 * Turns IP address text into a fixed byte array and back, and answers yes-or-no questions about
 * such text. Text is tried as dotted IPv4 first and as IPv6 second, and a failure in any part
 * rejects the whole text. The range tests parse, reduce an IPv4-mapped address to its IPv4 form,
 * then look at the leading bytes. The functions share no state, so calls may come in any order.
 */
#include "sys/ip_address.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tavrin::sys {
namespace {

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto dot = text.find('.');
    // Parts 0 to 2 must be followed by a dot and part 3 must not, so "1.2.3" fails at i = 2 and
    // "1.2.3.4.5" at i = 3.
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = text.substr(0, dot);
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The end check catches trailing characters: "1a" parses as 1 but stops before the "a".
    if (error != std::errc{} || end != part.data() + part.size() || value > 255) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return bytes;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Colon-separated hex groups; an empty list is allowed (one side of "::"). The last item may be a
// dotted IPv4 address, which stands for two groups.
bool parseGroups(std::string_view text, bool v4TailAllowed, std::vector<std::uint16_t>& groups) {
  if (text.empty()) return true;
  for (;;) {
    auto colon = text.find(':');
    auto part = text.substr(0, colon);
    bool last = colon == std::string_view::npos;
    if (last && v4TailAllowed && part.find('.') != std::string_view::npos) {
      auto v4 = parseIpv4(part);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // An empty part comes from a stray colon, as in "1:" or ":1". One to four hex digits always
    // fit in 16 bits, so the conversion below needs no error check.
    if (part.empty() || part.size() > 4 || !std::ranges::all_of(part, isHexDigit)) return false;
    unsigned value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value, 16);
    groups.push_back(static_cast<std::uint16_t>(value));
    if (last) return true;
    text = text.substr(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
  // The zone must not be empty but is otherwise unchecked, and it is dropped: the parsed address
  // does not carry it.
  if (auto zone = text.find('%'); zone != std::string_view::npos) {
    if (zone + 1 == text.size()) return std::nullopt;
    text = text.substr(0, zone);
  }
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    auto after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(text.substr(0, gap), false, head) || !parseGroups(after, true, tail)) {
      return std::nullopt;
    }
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return std::nullopt;
    // The zeros fill the gap in the middle. For "fe80::1", head and tail hold one group each; head
    // grows to 7, and the tail makes 8. The size check above keeps this from cutting head short.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
  }
  return bytes;
}

bool isMapped(const IpAddress& address) {
  const auto& b = address.bytes;
  return address.v6 && std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) &&
         b[10] == 0xff && b[11] == 0xff;
}

template <class Test>
bool classify(std::string_view text, Test test) {
  auto address = parseIp(text);
  return address && test(address->unmapped());
}

}  // namespace

// The last four bytes move to the front; the rest stay zero, as in a parsed IPv4 address.
IpAddress IpAddress::unmapped() const {
  if (!isMapped(*this)) return *this;
  IpAddress v4;
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

std::optional<IpAddress> parseIp(std::string_view text) {
  if (auto v4 = parseIpv4(text)) {
    IpAddress address;
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
  }
  if (auto v6 = parseIpv6(text)) return IpAddress{true, *v6};
  return std::nullopt;
}

std::string formatIp(const IpAddress& address) {
  const auto& b = address.bytes;
  auto dotted = [&](std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < from + 4; ++i) {
      if (i > from) text += '.';
      text += std::to_string(b[i]);
    }
    return text;
  };
  if (!address.v6) return dotted(0);
  if (isMapped(address)) return "::ffff:" + dotted(12);

  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of two or more zero groups becomes "::"; the first one wins a tie.
  std::size_t bestStart = 8, bestLength = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Starting from a length of 1 keeps a lone zero group as "0"; with no longer run, bestStart
    // stays 8 and never matches below.
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment skips the run's last group: for fe80::1 the run starts at 1 with
      // length 6, so i goes to 6, then 7.
      i += bestLength - 1;
      continue;
    }
    // After "::" no further colon is due.
    if (!text.empty() && text.back() != ':') text += ':';
    // Four characters hold any 16-bit group; there is no terminator, so the append uses the end
    // pointer.
    char hex[4];
    auto written = std::to_chars(hex, hex + sizeof hex, groups[i], 16);
    text.append(hex, written.ptr);
  }
  return text;
}

bool isLiteralIp(std::string_view text) { return parseIp(text).has_value(); }
bool isIpv4(std::string_view text) { return parseIpv4(text).has_value(); }
bool isIpv6(std::string_view text) { return parseIpv6(text).has_value(); }

// Does not go through classify, which would unwrap the address before the test.
bool isIpv4Mapped(std::string_view text) {
  auto address = parseIp(text);
  return address && isMapped(*address);
}

bool isLoopback(std::string_view text) {
  return classify(text, [](const IpAddress& a) {
    if (!a.v6) return a.bytes[0] == 127;
    return std::all_of(a.bytes.begin(), a.bytes.end() - 1, [](auto x) { return x == 0; }) &&
           a.bytes[15] == 1;
  });
}

bool isPrivate(std::string_view text) {
  return classify(text, [](const IpAddress& a) {
    const auto& b = a.bytes;
    // The mask ignores the lowest bit, so both fc and fd match.
    if (a.v6) return (b[0] & 0xfe) == 0xfc;
    // The mask keeps the upper four bits, so 172.16 to 172.31 match and 172.32 does not.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  });
}

bool isUnspecified(std::string_view text) {
  return classify(text, [](const IpAddress& a) {
    // Checking all sixteen bytes works for IPv4 too, because its unused twelve are zero.
    return std::all_of(a.bytes.begin(), a.bytes.end(), [](auto x) { return x == 0; });
  });
}

bool isLinkLocal(std::string_view text) {
  return classify(text, [](const IpAddress& a) {
    const auto& b = a.bytes;
    // Compares the top ten bits: fe80 to febf match, fec0 does not.
    if (a.v6) return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    return b[0] == 169 && b[1] == 254;
  });
}

}  // namespace tavrin::sys
