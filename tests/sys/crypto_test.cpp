#include "sys/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::sys {
namespace {

// Published vectors: FIPS 180-2 for SHA-256; RFC 7914 section 11 and the widely used
// "password"/"salt" set for PBKDF2-HMAC-SHA-256.
TEST(CryptoTest, Sha256MatchesPublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(toHex(sha256(bytesOf(c.input))), c.digest);
  }
}

TEST(CryptoTest, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    const char* password;
    const char* salt;
    uint32_t iterations;
    std::size_t length;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // Longer than one block of the hash: the second block has its own counter.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d7"
       "7ef317c71b845b1e30bd509112041d3a19783"},
      // The empty password is a valid HMAC key.
      {"", "", 1, 32, "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.iterations));
    auto key = pbkdf2HmacSha256(bytesOf(c.password), bytesOf(c.salt), c.iterations, c.length);
    ASSERT_TRUE(key) << key.error().detail;
    EXPECT_EQ(toHex(*key), c.key);
  }
}

TEST(CryptoTest, Pbkdf2RefusesZeroIterations) {
  auto key = pbkdf2HmacSha256(bytesOf("password"), bytesOf("salt"), 0, 32);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "密钥派生参数不对");
}

TEST(CryptoTest, SecureRandomFillsTheWholeBufferDifferentlyEachTime) {
  std::vector<std::byte> first(4096);
  std::vector<std::byte> second(4096);
  ASSERT_TRUE(secureRandom(first));
  ASSERT_TRUE(secureRandom(second));
  EXPECT_NE(first, second);
  // A part left unfilled shows as a run of zero bytes, which random bytes never make this long.
  for (const auto& buffer : {first, second}) {
    EXPECT_EQ(std::search_n(buffer.begin(), buffer.end(), 16, std::byte{0}), buffer.end());
  }
}

}  // namespace
}  // namespace tavrin::sys
