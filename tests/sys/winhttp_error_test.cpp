/*
 * Pins how a WinHTTP or socket error code, together with how far the request had got, is sorted
 * into an ErrorKind, and how the code is spelled in text. The kind is checked row by row from a
 * table, and each row's trace label is built with the naming function that the second test checks.
 */
#include "sys/winhttp_error.hpp"

#include <gtest/gtest.h>

namespace tavrin::sys {
namespace {

TEST(WinHttpErrorTest, EveryFailureGetsTheKindTheLinuxClientGivesIt) {
  struct Case {
    uint32_t code;
    bool viaProxy;
    // Tells that the request goes through a tunnel, not that the tunnel is up: 12030 via proxy
    // with this set is proxy while headersIn is false, and reset once it is true.
    bool tunnel;
    bool headersIn;
    ErrorKind kind;
  };
  const Case cases[] = {
      {12007, false, false, false, ErrorKind::dns},
      {11001, false, false, false, ErrorKind::dns},  // the socket's own word for it
      {12007, true, false, false, ErrorKind::proxy},
      {12029, false, false, false, ErrorKind::refused},
      {10061, false, false, false, ErrorKind::refused},
      {12029, true, true, false, ErrorKind::proxy},
      {12030, false, false, true, ErrorKind::reset},
      {10054, false, false, true, ErrorKind::reset},
      {12152, false, false, false, ErrorKind::reset},
      // Until a tunnel stands, the proxy is the one that hangs up.
      {12030, true, true, false, ErrorKind::proxy},
      {12152, true, true, false, ErrorKind::proxy},
      {12030, true, true, true, ErrorKind::reset},
      {12030, true, false, false, ErrorKind::reset},
      {12002, false, false, false, ErrorKind::timeout},
      {10060, false, false, true, ErrorKind::timeout},
      {12017, false, false, false, ErrorKind::canceled},
      {12175, false, false, false, ErrorKind::certificate},
      {12045, false, false, false, ErrorKind::certificate},
      {12038, true, true, false, ErrorKind::certificate},
      {12188, true, true, false, ErrorKind::proxy},
      {12180, false, false, false, ErrorKind::proxy},
      {12157, false, false, false, ErrorKind::other},
      {12156, false, false, false, ErrorKind::other},
      {5, false, false, false, ErrorKind::other},
      {0, false, false, false, ErrorKind::other},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so this label is what tells a failing row apart.
    SCOPED_TRACE(winHttpErrorName(c.code) + (c.viaProxy ? " via proxy" : "") +
                 (c.tunnel ? " tunnel" : "") + (c.headersIn ? " headers in" : ""));
    // The three flags are passed by position and are all bool, so a swapped pair would still
    // compile.
    EXPECT_EQ(winHttpErrorKind({c.code, c.viaProxy, c.tunnel, c.headersIn}), c.kind);
  }
}

TEST(WinHttpErrorTest, NamesTheNumbersItKnows) {
  EXPECT_EQ(winHttpErrorName(12029), "ERROR_WINHTTP_CANNOT_CONNECT (12029)");
  EXPECT_EQ(winHttpErrorName(10054), "WSAECONNRESET (10054)");
  // A number without a known name still keeps its digits in the text.
  EXPECT_EQ(winHttpErrorName(42), "error 42");
}

}  // namespace
}  // namespace tavrin::sys
