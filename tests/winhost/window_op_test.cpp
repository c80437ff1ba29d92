/*
 * Checks that only the exact operation names are turned into a WindowOp.
 */
#include "winhost/window_op.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(WindowOpNamed, KnowsTheFourOperationsExactly) {
  // Other case, a trailing space, the long form minimize and an empty name all give nullopt and
  // not a nearest match.
  const std::pair<std::string_view, std::optional<WindowOp>> cases[] = {
      {"min", WindowOp::minimize}, {"drag", WindowOp::drag},   {"show", WindowOp::show},
      {"close", WindowOp::close},  {"shake", std::nullopt},    {"", std::nullopt},
      {"MIN", std::nullopt},       {"close ", std::nullopt},   {"minimize", std::nullopt},
  };
  for (const auto& [name, op] : cases) EXPECT_EQ(windowOpNamed(name), op) << name;
}

}  // namespace
}  // namespace tavrin
