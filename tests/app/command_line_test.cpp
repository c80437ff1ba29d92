// The program takes no arguments to run; --help and --version answer and end, and anything else
// is refused with the help, so that a typo never starts (or elevates) the program.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(CommandLine, AnswersHelpAndVersionAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;  // nullopt: the program runs
    bool toStandardError;
    const char* mustSay;
  };
  const Case cases[] = {
      {{}, std::nullopt, false, ""},
      {{"--version"}, 0, false, "Tavrin 星桥舱 " TAVRIN_VERSION "\n"},
      {{"-V"}, 0, false, "Tavrin 星桥舱 " TAVRIN_VERSION "\n"},
      {{"--help"}, 0, false, "TAVRIN_NO_WINDOW"},
      {{"-h"}, 0, false, "/var/lib/tavrin"},
      {{"--verbose"}, 2, true, "unknown argument: --verbose\n"},
      {{""}, 2, true, "unknown argument: \n"},
      // Options are whole words: a prefix or an attached value is not one.
      {{"--vers"}, 2, true, "unknown argument: --vers\n"},
      {{"--help=all"}, 2, true, "unknown argument: --help=all\n"},
      {{"--help", "--bogus"}, 2, true, "unknown argument: --bogus\n"},
      {{"--help", "--version"}, 2, true, "one option at a time"},
      // The elevated copy's hand-off argument is taken off before the command line is read;
      // given by hand, it is just an unknown argument.
      {{"--settings-on-stdin"}, 2, true, "unknown argument: --settings-on-stdin\n"},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args.front();
    auto answer = answerCommandLine(c.args);
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << name;
    if (!answer) continue;
    EXPECT_EQ(answer->exitStatus, *c.status) << name;
    EXPECT_EQ(answer->toStandardError, c.toStandardError) << name;
    EXPECT_NE(answer->text.find(c.mustSay), std::string::npos) << name << ":\n" << answer->text;
    // A refusal shows the help too, so the user sees what would have worked.
    if (*c.status == 2) {
      EXPECT_NE(answer->text.find(helpText()), std::string::npos) << name;
    }
  }
}

// The help names every variable the program reads and where its files are.
TEST(CommandLine, HelpNamesTheVariablesAndTheFiles) {
  const std::string help = helpText();
  for (const char* word : {"TAVRIN_DIR", "TAVRIN_NO_WINDOW", "TAVRIN_DL_SLOW", "https_proxy",
                           "no_proxy", "config.json", "api.key", "core/", "/var/lib/tavrin",
                           "127.0.0.1:47811", "--help", "--version"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tavrin
