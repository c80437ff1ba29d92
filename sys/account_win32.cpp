/*
 * Gives callers the same question to ask here, always answered nullopt.
 */
#include "sys/account.hpp"

namespace tavrin::sys {

std::optional<unsigned> startingUserId() { return std::nullopt; }

}  // namespace tavrin::sys
