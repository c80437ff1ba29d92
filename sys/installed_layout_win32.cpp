#include "sys/installed_layout.hpp"

namespace tavrin::sys {

// The zip's Tavrin.exe keeps its folder beside it. A marker is not honoured here: a rooted path
// like \var\lib would land on a drive root, where every account may create folders.
std::optional<InstalledLayout> installedLayout() { return std::nullopt; }

}  // namespace tavrin::sys
