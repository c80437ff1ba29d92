#include "sys/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::sys {
namespace {

// How the Microsoft C runtime splits the argument part of a command line (after the program
// name): blanks separate outside quotes; 2n backslashes and a quote give n backslashes and open
// or close a quoted part; 2n+1 backslashes and a quote give n backslashes and a literal quote;
// other backslashes are literal; a doubled quote inside a quoted part is a literal quote.
std::vector<std::string> splitLikeTheCRuntime(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) return arguments;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t run = 0;
        while (i < n && line[i] == '\\') ++run, ++i;
        if (i < n && line[i] == '"') {
          argument.append(run / 2, '\\');
          // An odd run escapes the quote; an even one leaves it to open or close.
          if (run % 2 == 1) argument += line[i++];
        } else {
          argument.append(run, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
}

struct QuoteCase {
  const char* name;
  std::string argument;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class WindowsArgumentQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsArgumentQuoting, QuotesAndReadsBackUnchanged) {
  const auto& param = GetParam();
  EXPECT_EQ(quoteWindowsArgument(param.argument), param.quoted);
  // Read back next to a plain neighbour, so a quote left open would swallow it.
  auto read = splitLikeTheCRuntime(quoteWindowsArgument(param.argument) + " next");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], param.argument);
  EXPECT_EQ(read[1], "next");
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsArgumentQuoting,
    testing::Values(
        QuoteCase{"Plain", "advfirewall", "advfirewall"},
        QuoteCase{"Empty", "", R"("")"},
        QuoteCase{"Blank", "name=Tavrin 联机内核", R"("name=Tavrin 联机内核")"},
        QuoteCase{"Tab", "a\tb", "\"a\tb\""},
        QuoteCase{"ChineseWithoutBlank", "星桥舱", "星桥舱"},
        QuoteCase{"InnerQuote", R"(say "hi")", R"("say \"hi\"")"},
        QuoteCase{"QuoteWithoutBlank", R"(a"b)", R"("a\"b")"},
        QuoteCase{"BackslashesWithoutQuoteStayLiteral", R"(C:\a\\b\)", R"(C:\a\\b\)"},
        QuoteCase{"TrailingBackslashInQuotedPath", R"(C:\Program Files\)",
                  R"("C:\Program Files\\")"},
        QuoteCase{"TwoTrailingBackslashes", R"(a b\\)", R"("a b\\\\")"},
        QuoteCase{"BackslashesBeforeQuote", R"(a\\"b)", R"("a\\\\\"b")"},
        QuoteCase{"OnlyQuote", R"(")", R"("\"")"},
        QuoteCase{"PowerShellCommand",
                  "Set-NetConnectionProfile -InterfaceAlias 'Tavrin' -NetworkCategory Private",
                  "\"Set-NetConnectionProfile -InterfaceAlias 'Tavrin' -NetworkCategory "
                  "Private\""}),
    [](const auto& info) { return info.param.name; });

TEST(WindowsCommandLine, ProgramQuotedAndArgumentsKeepTheirPlaces) {
  const std::vector<std::string> arguments = {"--hostname=-_-", "", "a b", R"(tail\)"};
  const auto line = windowsCommandLine(R"(C:\Program Files\Tavrin\core\easytier-core.exe)", arguments);
  EXPECT_EQ(line, R"("C:\Program Files\Tavrin\core\easytier-core.exe" --hostname=-_- "" "a b" tail\)");
  const auto program = std::string_view(line).substr(0, line.find(".exe\"") + 5);
  EXPECT_EQ(splitLikeTheCRuntime(std::string_view(line).substr(program.size())), arguments);
}

}  // namespace
}  // namespace tavrin::sys
