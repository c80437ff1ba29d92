#include "core/tuning.hpp"

#include <cstdio>

#include "config/text.hpp"
#include "core/easytier_command.hpp"
#include "sys/ip_address.hpp"
#include "sys/process.hpp"

namespace tavrin {

namespace {

constexpr const char* coreRule = "Tavrin 联机内核";
constexpr const char* networkRule = "Tavrin 联机虚拟网";

// The /24 network of an IPv4 address: "10.126.5.17" gives "10.126.5.0/24".
std::string slash24(std::string_view address) {
  auto ip = sys::parseIp(address);
  if (!ip) return "0.0.0.0/24";
  auto v4 = ip->unmapped();
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.0/24", unsigned(v4.bytes[0]), unsigned(v4.bytes[1]),
                unsigned(v4.bytes[2]));
  return text;
}

// The address as netsh takes it: dotted IPv4 even when the CLI wrote it IPv4-mapped.
std::string plainIpv4(std::string_view address) {
  auto ip = sys::parseIp(address);
  return ip ? sys::formatIp(ip->unmapped()) : std::string(address);
}

}  // namespace

CommandRunner systemCommandRunner() {
  return [](const std::string& program, const std::vector<std::string>& args) -> Result<void> {
    // The system's own copy only: the program runs elevated, and a netsh.exe in the working
    // folder or early in the PATH must not run in its place.
    auto path = sys::systemProgram(program);
    if (!path)
      return std::unexpected(Error::user("exec: \"" + program + "\": executable file not found"));
    // The tools have no deadline of their own; a day stands for "until it ends". They print in
    // the console code page of the system's language, which becomes UTF-8 for the notes.
    auto result = sys::runCapture({.program = *path,
                                   .args = args,
                                   .outputEncoding = sys::TextEncoding::console},
                                  std::chrono::hours(24));
    if (result) return {};
    return std::unexpected(
        Error::user(result.error().message + " " + std::string(trimSpace(result.error().detail))));
  };
}

std::string Tuning::allowCoreFirewall(const std::string& corePath) {
  (void)run_("netsh",
             {"advfirewall", "firewall", "delete", "rule", std::string("name=") + coreRule});
  auto added =
      run_("netsh", {"advfirewall", "firewall", "add", "rule", std::string("name=") + coreRule,
                     "dir=in", "action=allow", "program=" + corePath, "enable=yes", "profile=any"});
  if (!added) return "[调优] 放行联机内核失败，直连可能会受影响：" + added.error().message;
  return "[调优] 防火墙已放行联机内核，IPv6 直连和打洞不会被拦";
}

std::vector<std::string> Tuning::tuneNetwork(std::string_view address, bool fixFirewall) {
  std::vector<std::string> lines;
  auto metric = run_(
      "netsh", {"interface", "ipv4", "set", "interface", std::string(adapterName), "metric=1"});
  lines.push_back(metric ? "[调优] 虚拟网卡优先级已调到最高（文明6 找房间用）"
                         : "[调优] 设置网卡优先级失败：" + metric.error().message);
  (void)run_("powershell",
             {"-NoProfile", "-Command",
              "Set-NetConnectionProfile -InterfaceAlias 'Tavrin' -NetworkCategory Private"});
  if (!fixFirewall) return lines;

  const std::string range = slash24(address);
  (void)run_("netsh",
             {"advfirewall", "firewall", "delete", "rule", std::string("name=") + networkRule});
  auto added =
      run_("netsh", {"advfirewall", "firewall", "add", "rule", std::string("name=") + networkRule,
                     "dir=in", "action=allow", "localip=" + plainIpv4(address), "remoteip=" + range,
                     "enable=yes", "profile=any"});
  lines.push_back(added ? "[调优] 防火墙已放行 " + range + " 的入站连接"
                        : "[调优] 防火墙规则添加失败：" + added.error().message);
  return lines;
}

void Tuning::removeRules() {
  for (const char* rule : {coreRule, networkRule}) {
    (void)run_("netsh", {"advfirewall", "firewall", "delete", "rule", std::string("name=") + rule});
  }
}

}  // namespace tavrin
