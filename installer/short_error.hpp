#pragma once
// The few words a player sees for a failed connection or download ("超时", "连接被拒绝", ...).

#include <optional>
#include <string>

#include "sys/error.hpp"

namespace tavrin {

// The short text for a transport error; "没有数据" when there is none (an empty body).
// A stopped request reads "已取消". Known kinds map to fixed words, in this order of precedence:
// blocked by a proxy, certificate, time-out, name resolution, refused, reset, a body cut short.
// Our own Chinese sentence with no library text behind it is shown whole; anything else shows its
// own text, cut to 40 bytes.
std::string shortErr(const std::optional<Error>& error);

}  // namespace tavrin
