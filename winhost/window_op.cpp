/*
 * Maps operation names to WindowOp values by case-sensitive comparison, so "Min" or an empty name
 * gives nullopt.
 */
#include "winhost/window_op.hpp"

namespace tavrin {

std::optional<WindowOp> windowOpNamed(std::string_view name) {
  if (name == "min") return WindowOp::minimize;
  if (name == "drag") return WindowOp::drag;
  if (name == "show") return WindowOp::show;
  if (name == "close") return WindowOp::close;
  return std::nullopt;
}

}  // namespace tavrin
