#include "sys/proxy_address.hpp"

#include <gtest/gtest.h>

namespace tavrin::sys {
namespace {

TEST(ProxyAddressTest, TakesAProxyUrlApart) {
  struct Case {
    const char* url;
    const char* server;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "", ""},
      {"HTTP://proxy.example:3128/", "proxy.example:3128", "", ""},
      {"proxy.example:3128", "proxy.example:3128", "", ""},
      {"http://proxy.example", "proxy.example", "", ""},
      {"http://[::1]:8080", "[::1]:8080", "", ""},
      {"http://me:p%40ss%3A@proxy.example:3128", "proxy.example:3128", "me", "p@ss:"},
      {"http://only-user@proxy.example:1", "proxy.example:1", "only-user", ""},
      {"http://a%zzb:c@proxy.example:1", "proxy.example:1", "a%zzb", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parseProxyAddress(c.url);
    ASSERT_TRUE(address) << address.error().detail;
    EXPECT_EQ(address->server, c.server);
    EXPECT_EQ(address->user, c.user);
    EXPECT_EQ(address->password, c.password);
  }
}

TEST(ProxyAddressTest, RefusesWhatCannotBeUsed) {
  for (const char* url : {"socks5://127.0.0.1:1080", "https://proxy.example:443", "http://",
                          "http://:8080", "http://proxy.example:0", "http://proxy.example:65536",
                          "http://proxy.example:80x", "http://[::1", "http://[::1]x"}) {
    SCOPED_TRACE(url);
    auto address = parseProxyAddress(url);
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().kind, ErrorKind::proxy);
  }
}

}  // namespace
}  // namespace tavrin::sys
