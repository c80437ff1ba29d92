/*
 * Drives Tuning with a runner that records commands instead of running them, so no test changes
 * the firewall or an adapter. The tests compare the exact argument lists and the log lines Tuning
 * returns for the user. A test makes chosen commands fail by naming a piece of text found in their
 * words.
 */
#include "core/tuning.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Args = std::vector<std::string>;

// Records every command and fails the ones whose words contain `failing`.
struct RecordingRunner {
  // In call order, each with the program as word 0 and its arguments after it.
  std::vector<Args> commands;
  std::string failing;

  // The returned function holds a pointer to this recorder, so the recorder must outlive the
  // Tuning that uses it; the tests declare it first. A command is stored before its failure is
  // decided, so failed ones are listed too.
  CommandRunner runner() {
    return [this](const std::string& program, const Args& args) -> Result<void> {
      Args command{program};
      command.insert(command.end(), args.begin(), args.end());
      commands.push_back(command);
      for (const auto& word : command) {
        // The empty check is needed because find("") succeeds on any word, which would fail every
        // command by default.
        if (!failing.empty() && word.find(failing) != std::string::npos) {
          return std::unexpected(Error::user("exit status 1 Element not found."));
        }
      }
      return {};
    };
  }
};

// The delete comes before the add because netsh accepts several rules of one name, so repeated
// calls would otherwise pile them up.
TEST(Tuning, LetsTheCoreThroughTheFirewall) {
  RecordingRunner recorder;
  Tuning tuning(recorder.runner());
  EXPECT_EQ(tuning.allowCoreFirewall("C:\\Tavrin\\core\\easytier-core.exe"),
            "[调优] 防火墙已放行联机内核，IPv6 直连和打洞不会被拦");
  EXPECT_EQ(recorder.commands,
            (std::vector<Args>{
                {"netsh", "advfirewall", "firewall", "delete", "rule", "name=Tavrin 联机内核"},
                {"netsh", "advfirewall", "firewall", "add", "rule", "name=Tavrin 联机内核",
                 "dir=in", "action=allow", "program=C:\\Tavrin\\core\\easytier-core.exe",
                 "enable=yes", "profile=any"}}));

  recorder.failing = "add";
  EXPECT_EQ(tuning.allowCoreFirewall("x"),
            "[调优] 放行联机内核失败，直连可能会受影响：exit status 1 Element not found.");
}

TEST(Tuning, TunesTheAdapterAndOpensTheRoomsNetwork) {
  RecordingRunner recorder;
  Tuning tuning(recorder.runner());
  EXPECT_EQ(tuning.tuneNetwork("10.126.5.17", true),
            (Args{"[调优] 虚拟网卡优先级已调到最高（文明6 找房间用）",
                  "[调优] 防火墙已放行 10.126.5.0/24 的入站连接"}));
  EXPECT_EQ(recorder.commands,
            (std::vector<Args>{
                {"netsh", "interface", "ipv4", "set", "interface", "Tavrin", "metric=1"},
                {"powershell", "-NoProfile", "-Command",
                 "Set-NetConnectionProfile -InterfaceAlias 'Tavrin' -NetworkCategory Private"},
                {"netsh", "advfirewall", "firewall", "delete", "rule", "name=Tavrin 联机虚拟网"},
                {"netsh", "advfirewall", "firewall", "add", "rule", "name=Tavrin 联机虚拟网",
                 "dir=in", "action=allow", "localip=10.126.5.17", "remoteip=10.126.5.0/24",
                 "enable=yes", "profile=any"}}));

  // The CLI may write the address IPv4-mapped; the rule takes it dotted.
  recorder.commands.clear();
  (void)tuning.tuneNetwork("::ffff:10.126.5.17", true);
  // The last command is the rule's add. Counting netsh as 0, words 1 to 7 run from advfirewall to
  // action=allow, which puts localip at 8.
  EXPECT_EQ(recorder.commands.back()[8], "localip=10.126.5.17");
}

TEST(Tuning, RemovesBothRules) {
  RecordingRunner recorder;
  recorder.failing = "联机虚拟网";  // a rule that is not there is no failure
  Tuning tuning(recorder.runner());
  tuning.removeRules();
  EXPECT_EQ(recorder.commands,
            (std::vector<Args>{
                {"netsh", "advfirewall", "firewall", "delete", "rule", "name=Tavrin 联机内核"},
                {"netsh", "advfirewall", "firewall", "delete", "rule", "name=Tavrin 联机虚拟网"}}));
}

TEST(Tuning, FirewallOffChangesOnlyTheMetric) {
  RecordingRunner recorder;
  recorder.failing = "metric";
  Tuning tuning(recorder.runner());
  EXPECT_EQ(tuning.tuneNetwork("10.0.0.1", false),
            (Args{"[调优] 设置网卡优先级失败：exit status 1 Element not found."}));
  // Two commands also show that the failed metric did not stop the profile change, which adds no
  // log line of its own.
  EXPECT_EQ(recorder.commands.size(), 2u);  // metric and profile, no firewall rule
}

TEST(Tuning, AFailedRuleSaysWhy) {
  RecordingRunner recorder;
  // Only the add command has a remoteip word, so the metric and the delete still succeed and the
  // error lands in the second line.
  recorder.failing = "remoteip";
  Tuning tuning(recorder.runner());
  auto lines = tuning.tuneNetwork("192.168.7.200", true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[调优] 防火墙规则添加失败：exit status 1 Element not found.");
}

}  // namespace
}  // namespace tavrin
