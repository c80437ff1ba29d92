/*
 * Tests the allow list for the extra core arguments a player can type. checkCoreSwitches takes the
 * text as a whole and gives either the words or one error. sortCoreSwitches keeps what is allowed
 * and lists each refused item. Both turn a switch with a value into a single `--name=value` word,
 * and several error texts are pinned in full.
 */
#include "config/core_switches.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Words = std::vector<std::string>;

TEST(CoreSwitches, AllowedSwitchesReachTheCoreAsOneWordEach) {
  struct Case {
    const char* text;
    Words words;
  };
  // Spaces and tabs separate words, and blank text gives an empty list, not an error. Both ends of
  // the mtu range, 576 and 1500, are accepted.
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"--disable-p2p", {"--disable-p2p"}},
      {" --mtu 1300\t--multi-thread ", {"--mtu=1300", "--multi-thread"}},
      {"--mtu=576 --compression zstd", {"--mtu=576", "--compression=zstd"}},
      {"--compression=none --latency-first --disable-ipv6 --disable-udp-hole-punching",
       {"--compression=none", "--latency-first", "--disable-ipv6", "--disable-udp-hole-punching"}},
      {"--enable-kcp-proxy --disable-kcp-input --enable-quic-proxy --disable-quic-input",
       {"--enable-kcp-proxy", "--disable-kcp-input", "--enable-quic-proxy",
        "--disable-quic-input"}},
      {"--mtu 1500", {"--mtu=1500"}},
  };
  for (const auto& c : cases) {
    auto checked = checkCoreSwitches(c.text);
    ASSERT_TRUE(checked) << c.text << ": " << checked.error().message;
    EXPECT_EQ(*checked, c.words) << c.text;
  }
}

// Whatever could change what the elevated core exposes, joins or runs is refused by name.
TEST(CoreSwitches, EverythingElseIsRefusedNamingTheWord) {
  struct Case {
    const char* text;
    const char* named;  // the part of the error that names what was refused
  };
  // An unknown switch is named without its following value, but an allowed switch with a bad value
  // is named together with it, in the form typed: `--mtu 99999` or `--mtu=abc`. A switch that
  // takes no value is refused when given one, even `=false`.
  const Case cases[] = {
      {"-l tcp://0.0.0.0:11010", "「-l」"},
      {"--listeners=tcp://0.0.0.0:1", "「--listeners=tcp://0.0.0.0:1」"},
      {"-n 192.168.1.0/24", "「-n」"},
      {"--proxy-networks 192.168.1.0/24", "「--proxy-networks」"},
      {"-c /tmp/evil.toml", "「-c」"},
      {"--config-file=/tmp/evil.toml", "「--config-file=/tmp/evil.toml」"},
      {"--rpc-portal 0.0.0.0:15888", "「--rpc-portal」"},
      {"--network-secret x", "「--network-secret」"},
      {"--network-name other", "「--network-name」"},
      {"-m other", "「-m」"},
      {"--instance-name other", "「--instance-name」"},
      {"--dev-name eth0", "「--dev-name」"},
      {"--socks5 1080", "「--socks5」"},
      {"--disable-encryption", "「--disable-encryption」"},
      {"--file-log-dir /etc", "「--file-log-dir」"},
      {"--no-tun", "「--no-tun」"},
      {"--mtu 1300 1400", "「1400」"},  // a stray word is no value of anything
      {"tcp://1.2.3.4:1", "「tcp://1.2.3.4:1」"},
      {"--disable-p2p=false", "「--disable-p2p=false」"},
      {"--mtu 99999", "「--mtu 99999」"},
      {"--mtu=abc", "「--mtu=abc」"},
      {"--mtu=-1", "「--mtu=-1」"},
      {"--compression lz4", "「--compression lz4」"},
      {"--compression=", "「--compression=」"},
  };
  for (const auto& c : cases) {
    auto checked = checkCoreSwitches(c.text);
    ASSERT_FALSE(checked) << c.text;
    // The brackets 「」 are part of the search, so the error must name exactly this item and not a
    // longer word that contains it.
    EXPECT_NE(checked.error().message.find(c.named), std::string::npos)
        << c.text << ": " << checked.error().message;
  }
  // An unknown word is told what is allowed.
  auto unknown = checkCoreSwitches("--listeners x");
  // Of `--listeners x` the first offending word is reported, not the stray `x`.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "额外内核参数里的「--listeners」不能用。只能用这些：" + allowedSwitchesText());
  EXPECT_EQ(checkCoreSwitches("--mtu").error().message,
            "额外内核参数里的 --mtu 少了值：--mtu 要跟 576 到 1500 的数字");
  // Repeats are found by switch name, so mixing `--mtu 1300` with `--mtu=1400` does not hide one,
  // and an identical repeat is refused as well.
  EXPECT_EQ(checkCoreSwitches("--mtu 1300 --mtu=1400").error().message,
            "额外内核参数里的 --mtu 写了不止一次");
  EXPECT_EQ(checkCoreSwitches("--disable-p2p --disable-p2p").error().message,
            "额外内核参数里的 --disable-p2p 写了不止一次");
}

TEST(CoreSwitches, ALongTextIsRefusedWhole) {
  // The text repeats an allowed switch, which would also be refused as a duplicate, so the length
  // has to be checked first. Each round adds 14 characters: with a limit of 512, 36 rounds give
  // 504 and the 37th gives 518.
  std::string text;
  while (text.size() <= extraArgsLimit) text += "--disable-p2p ";
  auto checked = checkCoreSwitches(text);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "额外内核参数太长了，最多 512 个字符");
}

// At a start the allowed part goes on, the rest is listed with its reason.
TEST(CoreSwitches, SortingKeepsTheAllowedAndListsTheRefused) {
  // `-l` is unknown, so its value is not consumed and becomes a refused item of its own. The first
  // `--mtu` wins; the second is refused together with its 1400.
  auto sorted = sortCoreSwitches("--latency-first -l tcp://0.0.0.0:1 --mtu 1300 --mtu 1400");
  EXPECT_EQ(sorted.words, (Words{"--latency-first", "--mtu=1300"}));
  ASSERT_EQ(sorted.refused.size(), 3u);
  EXPECT_EQ(sorted.refused[0].item, "-l");
  EXPECT_EQ(sorted.refused[1].item, "tcp://0.0.0.0:1");
  EXPECT_EQ(sorted.refused[2].item, "--mtu 1400");
}

}  // namespace
}  // namespace tavrin
