#pragma once
// The core options a player may add in the settings ("extra_args").
//
// The core runs as administrator / root, and the settings come from the local API and from a file
// other accounts may be able to write, so the text never becomes raw arguments of the core. Only
// a short list of switches passes: ones that tune speed or the way traffic travels (direct or
// relayed, IPv4 or IPv6, which transport carries TCP) and change nothing about what the machine
// exposes, which networks it joins or proxies, which secret it uses, or where it writes. Where a
// switch takes a value the value is checked too: a bad compression name makes the core panic.

#include <string>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace tavrin {

// The settings field's size limit, in bytes.
inline constexpr std::size_t extraArgsLimit = 512;

struct RefusedSwitch {
  std::string item;    // as the player wrote it ("-l", "--mtu 99999")
  std::string reason;  // the player's text: what is wrong and what is allowed
};

struct SortedSwitches {
  std::vector<std::string> words;  // the allowed switches, one word each ("--mtu=1300")
  std::vector<RefusedSwitch> refused;
};

// Splits the text at runs of white space and sorts every item into allowed or refused. A value
// may follow its switch as the next word or after "="; either way the core gets one word.
[[nodiscard]] SortedSwitches sortCoreSwitches(std::string_view text);

// The check of the settings endpoint: the words the core would get, or the reason for the first
// refused item. A text over the size limit is refused whole.
[[nodiscard]] Result<std::vector<std::string>> checkCoreSwitches(std::string_view text);

// What is allowed, for the player's texts: "--disable-p2p、…、--mtu=576 到 1500 的数字".
[[nodiscard]] std::string allowedSwitchesText();

}  // namespace tavrin
