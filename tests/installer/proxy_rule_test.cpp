/*
 * Checks how the proxy for a URL is chosen from environment variables and from the Windows
 * registry setting. Registry text is parsed into an optional proxy address, and the installer's
 * rule takes that address as a fallback behind the environment. Variables come in through a lookup
 * function, so the cases do not depend on the machine running them. In the rules an empty string
 * means a direct connection, while the parser uses an absent value.
 */
#include "installer/proxy_rule.hpp"

#include <gtest/gtest.h>

#include <map>

#include "sys/os.hpp"

namespace tavrin {
namespace {

// What `reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"` prints,
// around the two values that matter.
std::string regOutput(const std::string& enable, const std::string& server) {
  std::string out =
      "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
      "    CertificateRevocation    REG_DWORD    0x1\r\n"
      "    DisableCachingOfSSLPages    REG_DWORD    0x0\r\n";
  // An empty argument leaves the whole line out, which is how the cases model a value that is not
  // set.
  if (!enable.empty()) out += "    ProxyEnable    REG_DWORD    " + enable + "\r\n";
  if (!server.empty()) out += "    ProxyServer    REG_SZ    " + server + "\r\n";
  // The subkey line at the end is there so that the parser meets text after the values that it has
  // to pass over.
  out +=
      "    ProxyOverride    REG_SZ    <local>\r\n\r\n"
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\"
      "5.0\r\n";
  return out;
}

TEST(ParseRegProxy, ReadsTheSwitchAndTheServer) {
  struct Case {
    std::string output;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {regOutput("0x1", "127.0.0.1:7890"), "http://127.0.0.1:7890"},
      {regOutput("0x0", "127.0.0.1:7890"), std::nullopt},
      {regOutput("0x10", "127.0.0.1:7890"), std::nullopt},  // not exactly "0x1"
      {regOutput("", "127.0.0.1:7890"), std::nullopt},
      {regOutput("0x1", ""), std::nullopt},
      {regOutput("0x1", "socks5://10.0.0.2:1080"), "socks5://10.0.0.2:1080"},
      {regOutput("0x1", "http=a.example:80;https=b.example:443"), "http://b.example:443"},
      {regOutput("0x1", "https=b.example:443;http=a.example:80"), "http://b.example:443"},
      {regOutput("0x1", "http=a.example:80;ftp=c.example:21"), "http://a.example:80"},
      {regOutput("0x1", "socks=c.example:1080"), std::nullopt},
      {regOutput("0x1", "HTTPS=b.example:443"), std::nullopt},  // keys are case-sensitive
      {regOutput("0x1", "host:notaport"), std::nullopt},
      {"", std::nullopt},
      // A later line overrides an earlier one.
      {regOutput("0x1", "a.example:1") + "    ProxyEnable    REG_DWORD    0x0\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRegProxy(c.output), c.proxy) << c.output;
  }
}

EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  // The closure owns the map, so the lookup stays valid after this function returns. An unset
  // variable gives no value and a variable set to nothing gives an empty string, so callers can
  // tell them apart.
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(EnvironmentProxy, FollowsTheUsualVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string proxy;
  };
  const Case cases[] = {
      {{}, "https://github.com/x", ""},
      {{{"https_proxy", "http://p:1"}}, "https://github.com/x", "http://p:1"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}},
       "https://github.com/x",
       "http://upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}},
       "https://github.com/x",
       "http://lower:1"},
      {{{"https_proxy", "p:1"}}, "https://github.com/x", "http://p:1"},
      {{{"http_proxy", "http://p:1"}}, "https://github.com/x", ""},
      {{{"http_proxy", "http://p:1"}}, "http://example.org/x", "http://p:1"},
      // Loopback never goes through a proxy.
      {{{"http_proxy", "http://p:1"}}, "http://127.0.0.1:47811/api/win", ""},
      {{{"http_proxy", "http://p:1"}}, "http://localhost/x", ""},
      {{{"http_proxy", "http://p:1"}}, "http://[::1]:8080/x", ""},
      // Exclusions.
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://github.com/x", ""},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "github.com"}}, "https://github.com/x", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "github.com"}}, "https://api.github.com/x", ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", ".github.com"}},
       "https://github.com/x",
       "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "hub.com"}},
       "https://github.com/x",
       "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.org, GitHub.com"}},
       "https://github.com/x",
       ""},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "github.com:8443"}},
       "https://github.com/x",
       "http://p:1"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "github.com:443"}}, "https://github.com/x", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.1.2.3/x", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "10.0.0.0/8"}},
       "http://11.1.2.3/x",
       "http://p:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(environmentProxy(c.url, environmentOf(c.env)), c.proxy) << c.url;
  }
}

TEST(InstallerProxyRule, PrefersTheEnvironmentThenKeepsLoopbackDirect) {
  // With no variables set the system proxy applies, yet loopback URLs still go direct. The rule
  // has to enforce that itself for the system proxy, since the environment gives an empty answer
  // here either way.
  auto withSystem = installerProxyRule("http://system:8080", environmentOf({}));
  EXPECT_EQ(withSystem("https://github.com/x"), "http://system:8080");
  EXPECT_EQ(withSystem("http://127.0.0.1:5000/file"), "");
  EXPECT_EQ(withSystem("http://localhost:5000/file"), "");

  // Only https_proxy is set, so the choice is made per URL: https goes to the environment's proxy
  // and http falls back to the system one.
  auto environmentWins =
      installerProxyRule("http://system:8080", environmentOf({{"https_proxy", "http://env:1"}}));
  EXPECT_EQ(environmentWins("https://github.com/x"), "http://env:1");
  EXPECT_EQ(environmentWins("http://github.com/x"), "http://system:8080");

  // With neither source the rule still answers, with an empty string.
  auto noSystem = installerProxyRule(std::nullopt, environmentOf({}));
  EXPECT_EQ(noSystem("https://github.com/x"), "");
}

TEST(SystemProxy, IsNoneOffWindows) {
  // The Windows setting has no counterpart on other systems; only the environment counts there.
  if (std::string(sys::assetOsWord()) == "windows") GTEST_SKIP();
  EXPECT_EQ(systemProxy(), std::nullopt);
}

}  // namespace
}  // namespace tavrin
