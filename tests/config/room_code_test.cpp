#include "config/room_code.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavrin {
namespace {

TEST(NormalizeCode, CleansWhatPlayersType) {
  struct Case {
    const char* typed;
    const char* normalized;
    bool valid;
  };
  const Case cases[] = {
      {"abc234", "ABC234", true},
      {"  AbC-234 \n", "ABC234", true},
      {"a b c 2 3 4", "ABC234", true},
      {"ab-c2-34", "ABC234", true},
      {"\u3000ABC234\u3000", "ABC234", true},  // full-width spaces around a pasted code
      {"AB\tC234", "AB\tC234", false},         // white space inside other than blanks stays
      {"ABCO34", "ABCO34", false},             // O, I, L, 0 and 1 are not in the alphabet
      {"ABCI34", "ABCI34", false},
      {"ABCL34", "ABCL34", false},
      {"ABC034", "ABC034", false},
      {"ABC134", "ABC134", false},
      {"ABC23", "ABC23", false},
      {"ABC2345", "ABC2345", false},
      {"ABC23é", "ABC23é", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto normalized = normalizeCode(c.typed);
    EXPECT_EQ(normalized, c.normalized) << c.typed;
    EXPECT_EQ(validCode(normalized), c.valid) << c.typed;
  }
}

TEST(NewRoomCode, IsValidStableUnderNormalizingAndUsesTheWholeAlphabet) {
  std::map<char, int> seen;
  for (int i = 0; i < 2000; ++i) {
    auto code = newRoomCode();
    ASSERT_TRUE(code);
    ASSERT_TRUE(validCode(*code)) << *code;
    ASSERT_EQ(normalizeCode(*code), *code);
    for (char c : *code) ++seen[c];
  }
  // 12 000 draws over 31 characters: each is expected about 387 times. A character that never or
  // hardly shows up means a broken draw, not bad luck.
  EXPECT_EQ(seen.size(), roomCodeAlphabet.size());
  for (auto [c, count] : seen) EXPECT_GT(count, 250) << c;
}

TEST(RoomToNetwork, IsPinnedForEveryRelease) {
  // Players of every version must derive the same network from the same code. If this test
  // fails, the salt, a label or the rounds changed: change them back.
  auto network = roomToNetwork("ABC234");
  ASSERT_TRUE(network);
  EXPECT_EQ(network->name, "tavrin2-d71dc2cad473268957aca30c");
  EXPECT_EQ(network->secret, "5f4e8a578af15b50497cb4d7e55fb3e67936304b9b1d09c46d57cb1f754a9917");
}

TEST(RoomToNetwork, HasTheShapeTheCoreExpects) {
  auto first = roomToNetwork("ZZ2345");
  auto second = roomToNetwork("ZZ2345");
  auto other = roomToNetwork("ZZ2346");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->name, second->name);
  EXPECT_EQ(first->secret, second->secret);
  EXPECT_NE(first->name, other->name);
  EXPECT_NE(first->secret, other->secret);

  ASSERT_EQ(first->name.size(), 32u);
  EXPECT_TRUE(first->name.starts_with("tavrin2-"));
  EXPECT_EQ(first->name.substr(8).find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(first->secret.size(), 64u);
  EXPECT_EQ(first->secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
