#pragma once
// Reading and classifying IP address texts. Pure parsing, the same on every platform.
//
// Accepted forms: IPv4 dotted decimal with exactly four parts ("10.0.0.1"; no leading zeros, which
// some parsers read as octal) and IPv6 text with "::" and an optional dotted IPv4 tail
// ("fe80::1", "::ffff:192.168.1.2"), optionally followed by a zone ("fe80::1%eth0"). No brackets,
// no port. The class tests take an IPv4-mapped IPv6 address for the IPv4 address it carries, so a
// guard that refuses loopback cannot be walked around with "::ffff:127.0.0.1".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::sys {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  // The IPv4 address inside an IPv4-mapped IPv6 address, or this address unchanged.
  [[nodiscard]] IpAddress unmapped() const;
};

[[nodiscard]] std::optional<IpAddress> parseIp(std::string_view text);
// Standard text: dotted IPv4, or IPv6 with the longest zero run shortened ("fe80::1").
[[nodiscard]] std::string formatIp(const IpAddress& address);

[[nodiscard]] bool isLiteralIp(std::string_view text);
[[nodiscard]] bool isIpv4(std::string_view text);
[[nodiscard]] bool isIpv6(std::string_view text);
[[nodiscard]] bool isIpv4Mapped(std::string_view text);  // ::ffff:a.b.c.d

// All false for text that is not an address.
[[nodiscard]] bool isLoopback(std::string_view text);     // 127.0.0.0/8, ::1
[[nodiscard]] bool isPrivate(std::string_view text);      // 10/8, 172.16/12, 192.168/16, fc00::/7
[[nodiscard]] bool isUnspecified(std::string_view text);  // 0.0.0.0, ::
[[nodiscard]] bool isLinkLocal(std::string_view text);    // 169.254/16, fe80::/10

}  // namespace tavrin::sys
