/*
 * Sorts the argument list into run, answer or refuse, and turns the last two into a text with an
 * exit status. The whole list is classified first; a refused list has its arguments classified
 * again one by one, to choose the wording. Nothing here prints or exits: runProgram writes the
 * text and returns the status, or goes on starting when there is no answer.
 */
#include "app/command_line.hpp"

namespace tavrin {

// Matching is exact and case-sensitive, and an option counts only when it stands alone: "--help
// --version" is refused, as is a single empty argument.
CommandLineAction readCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return CommandLineAction::run;
  if (args.size() == 1) {
    if (args[0] == "--version" || args[0] == "-V") return CommandLineAction::version;
    if (args[0] == "--help" || args[0] == "-h") return CommandLineAction::help;
  }
  return CommandLineAction::refuse;
}

// The literals are joined at compile time, so TAVRIN_VERSION must be a string literal. The newline
// also ends the first line of the help.
std::string versionText() { return "Tavrin 星桥舱 " TAVRIN_VERSION "\n"; }

std::string helpText() {
  return versionText() +
         "\n"
         "用法：tavrin [--help | --version]\n"
         "\n"
         "Tavrin 把朋友们连进同一个虚拟局域网，好一起玩只支持局域网的游戏。它下载、校验并驱动\n"
         "开源的 EasyTier，在 127.0.0.1:47811 上提供自己的页面，并在窗口里打开它。创建虚拟网卡\n"
         "需要管理员 / root 权限：普通账户启动时，它会申请提权后重新启动自己。\n"
         "Tavrin joins friends into one virtual LAN for LAN-only games. It drives EasyTier and\n"
         "shows its page (127.0.0.1:47811) in a window; it needs administrator / root rights.\n"
         "\n"
         "选项 / options:\n"
         "  --help, -h      显示这段说明 / show this help\n"
         "  --version, -V   显示名称和版本 / show the name and version\n"
         "\n"
         "环境变量 / environment:\n"
         "  TAVRIN_DIR        设置、内核和 api.key 所在的文件夹；提权后的程序只接受只有\n"
         "                    管理员 / root 能改动的文件夹\n"
         "                    folder of the settings, the core and api.key (when elevated, only\n"
         "                    one that administrators alone can change)\n"
         "  TAVRIN_NO_WINDOW  不开窗口，只打印带本次密钥的页面地址\n"
         "                    open no window; print the page's address with this run's key\n"
         "  TAVRIN_DL_SLOW    下载内核时放慢速度（测试用）/ slow the core's download (tests)\n"
         "  http_proxy, https_proxy, no_proxy（及大写形式 / and upper case）\n"
         "                    下载内核时使用的代理 / proxy for the core's download\n"
         "\n"
         "文件 / files:\n"
         "  config.json  设置 / settings\n"
         "  core/        已安装的 EasyTier 内核 / the installed EasyTier core\n"
         "  api.key      本次运行的 API 密钥 / this run's API key (header X-Tavrin-Key)\n"
         "  它们在 TAVRIN_DIR 里；安装包装的 Tavrin 放在 /var/lib/tavrin，\n"
         "  其他情况放在程序所在的文件夹。\n"
         "  They are in TAVRIN_DIR; for the installed package in /var/lib/tavrin, otherwise\n"
         "  beside the program.\n";
}

std::optional<CommandLineAnswer> answerCommandLine(const std::vector<std::string>& args) {
  switch (readCommandLine(args)) {
    case CommandLineAction::run:
      return std::nullopt;
    case CommandLineAction::version:
      return CommandLineAnswer{.text = versionText()};
    case CommandLineAction::help:
      return CommandLineAnswer{.text = helpText()};
    case CommandLineAction::refuse:
      break;
  }
  // Stays as it is when each argument is valid alone, as in "--help -V".
  std::string refused = "tavrin：一次只能给一个选项 / one option at a time\n\n";
  for (const auto& arg : args) {
    // The first argument refused by itself is named: "--help -x" reports "-x". A list of one that
    // got here always ends in this branch.
    if (readCommandLine({arg}) == CommandLineAction::refuse) {
      refused = "tavrin：不认识的参数 / unknown argument: " + arg + "\n\n";
      break;
    }
  }
  return CommandLineAnswer{.text = refused + helpText(), .exitStatus = 2, .toStandardError = true};
}

}  // namespace tavrin
