#pragma once
// The digests of the EasyTier release packages this program agrees to install.

#include "installer/package.hpp"

namespace tavrin {

// Built from the table in digests.cpp; rows whose digest is not filled in are left out, so their
// package is refused.
[[nodiscard]] DigestTable shippedDigests();

}  // namespace tavrin
