/*
 * Feeds raw response text and ready-made header lists to the HTTP header helpers and compares the
 * status, headers and body length they return, without any network.
 */
#include "sys/http_header_block.hpp"

#include <gtest/gtest.h>

namespace tavrin::sys {
namespace {

TEST(HttpHeaderBlockTest, ReadsTheLastResponseOfTheBlock) {
  // The blank line ends the 100 response, so status and headers come from the 206 one. The line
  // starting with a tab continues X-Long, a missing space or value is accepted, and the line
  // without a colon is dropped.
  const auto block = parseHeaderBlock(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Range: bytes 0-9/100\r\n"
      "X-Long: first\r\n"
      "\t second\r\n"
      "Content-Length:10\r\n"
      "Empty:\r\n"
      "no colon here\r\n"
      "\r\n");
  EXPECT_EQ(block.status, 206);
  const HttpHeaders expected = {{"Content-Range", "bytes 0-9/100"},
                                {"X-Long", "first second"},
                                {"Content-Length", "10"},
                                {"Empty", ""}};
  EXPECT_EQ(block.headers, expected);
  // Bare line feeds and a missing final blank line are accepted too.
  EXPECT_EQ(parseHeaderBlock("HTTP/1.0 200 OK\nA: b\n").headers, (HttpHeaders{{"A", "b"}}));
  EXPECT_EQ(parseHeaderBlock("garbage").status, 0);
  EXPECT_EQ(parseHeaderBlock("HTTP/1.1 2000 Odd\r\n").status, 0);
}

TEST(HttpHeaderBlockTest, BodyLengthIsOnlyExpectedWhereABodyComes) {
  struct Case {
    const char* method;
    int status;
    HttpHeaders headers;
    std::optional<int64_t> length;
  };
  // HEAD, 204 and 304 give no length whatever the header says, and neither does a value that is
  // negative, malformed or too big for int64_t. Zero is a real length, unlike nullopt.
  const Case cases[] = {
      {"GET", 200, {{"content-length", " 1234 "}}, 1234},
      {"GET", 206, {{"Content-Length", "0"}}, 0},
      {"HEAD", 200, {{"Content-Length", "1234"}}, std::nullopt},
      {"GET", 204, {{"Content-Length", "5"}}, std::nullopt},
      {"GET", 304, {{"Content-Length", "5"}}, std::nullopt},
      {"GET", 200, {}, std::nullopt},
      {"GET", 200, {{"Content-Length", "12x"}}, std::nullopt},
      {"GET", 200, {{"Content-Length", "-1"}}, std::nullopt},
      {"GET", 200, {{"Content-Length", "99999999999999999999999"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    EXPECT_EQ(expectedBodyLength(c.method, c.status, c.headers), c.length);
  }
  EXPECT_EQ(declaredContentLength({{"Content-Length", "7"}}), 7);
}

}  // namespace
}  // namespace tavrin::sys
