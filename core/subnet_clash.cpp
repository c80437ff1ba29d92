/*
 * Compares the room's /24 with the IPv4 networks of the machine's interfaces and reports the first
 * overlap. Addresses become 32-bit numbers and prefixes become masks, so an overlap is a plain
 * comparison of masked numbers. The clash carries finished range texts, which the error message
 * only joins.
 */
#include "core/subnet_clash.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/easytier_command.hpp"
#include "sys/ip_address.hpp"

namespace tavrin {

namespace {

constexpr int roomPrefix = 24;

std::optional<std::uint32_t> ipv4Number(std::string_view text) {
  auto ip = sys::parseIp(text);
  if (!ip) return std::nullopt;
  auto v4 = ip->unmapped();
  if (v4.v6) return std::nullopt;
  return std::uint32_t{v4.bytes[0]} << 24 | std::uint32_t{v4.bytes[1]} << 16 |
         std::uint32_t{v4.bytes[2]} << 8 | std::uint32_t{v4.bytes[3]};
}

std::uint32_t maskOf(int prefix) {
  prefix = std::clamp(prefix, 0, 32);
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered apart. Prefix 24 gives ~0
  // << 8 = 0xffffff00.
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

std::string rangeText(std::uint32_t address, int prefix) {
  const std::uint32_t network = address & maskOf(prefix);
  return std::to_string(network >> 24) + "." + std::to_string(network >> 16 & 0xff) + "." +
         std::to_string(network >> 8 & 0xff) + "." + std::to_string(network & 0xff) + "/" +
         std::to_string(std::clamp(prefix, 0, 32));
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower needs an unsigned char value; a negative char from a non-ASCII name would be
    // undefined behaviour.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<SubnetClash> findSubnetClash(std::string_view roomAddress,
                                           const std::vector<sys::NetInterface>& interfaces) {
  auto room = ipv4Number(roomAddress);
  if (!room) return std::nullopt;
  for (const auto& interface : interfaces) {
    if (interface.loopback || sameNameIgnoringCase(interface.name, adapterName)) continue;
    for (const auto& address : interface.addresses) {
      auto other = ipv4Number(address.address);
      if (!other || *other == *room || sys::isLoopback(address.address)) continue;
      // Two networks share addresses exactly when they agree on the shorter of their prefixes: a
      // /16 LAN holding the /24 and a /32 inside it both clash.
      const auto shared = maskOf(std::min(roomPrefix, address.prefixLength));
      if ((*room & shared) == (*other & shared)) {
        return SubnetClash{.roomRange = rangeText(*room, roomPrefix),
                           .interface = interface.name,
                           .otherRange = rangeText(*other, address.prefixLength)};
      }
    }
  }
  return std::nullopt;
}

std::string subnetClashError(const SubnetClash& clash) {
  return "房间分到的网段 " + clash.roomRange + " 和本机网卡「" + clash.interface + "」的网段 " +
         clash.otherRange + " 重叠，继续会把你本地网络的流量引进房间，已退出房间。" +
         "请让房间里的人换个房间码重开，或换个网络再进";
}

}  // namespace tavrin
