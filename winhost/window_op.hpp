#pragma once
// The operations the page's own title bar hands to the program's window.

#include <optional>
#include <string_view>

namespace tavrin {

enum class WindowOp { minimize, drag, show, close };

// "min", "drag", "show" or "close"; nullopt for any other name (names are matched exactly).
[[nodiscard]] std::optional<WindowOp> windowOpNamed(std::string_view name);

}  // namespace tavrin
