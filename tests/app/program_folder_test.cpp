// Where the program keeps its settings and its core: TAVRIN_DIR when it names one, but the
// elevated program takes it only from a folder that administrators alone can change, since
// another account may have set the variable.
#include "app/program_folder.hpp"

#include <gtest/gtest.h>

#include "sys/trusted_folder.hpp"
#include "tests/support/test_support.hpp"

namespace tavrin {
namespace {

TEST(ProgramFolder, TavrinDirOnlyFromAFolderAdministratorsAloneCanChange) {
  const std::filesystem::path executable = "/opt/tavrin";
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    bool elevated;
    bool folderTrusted;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true, true, executable},
      {"empty", "", true, true, executable},
      {"elevated, trusted folder", "/srv/t", true, true, "/srv/t"},
      {"elevated, folder others can change", "/srv/t", true, false, executable},
      // Unelevated, the folder only picks the page's browser profile before handing over.
      {"not elevated", "/srv/t", false, false, "/srv/t"},
  };
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> asked;
    auto chosen = chooseProgramFolder(
        c.requested, c.elevated,
        [&](const std::filesystem::path& folder) {
          asked.push_back(folder);
          return c.folderTrusted;
        },
        executable);
    EXPECT_EQ(chosen, c.expected) << c.name;
    if (c.elevated && c.requested && !c.requested->empty()) {
      EXPECT_EQ(asked, std::vector<std::filesystem::path>{"/srv/t"}) << c.name;
    }
  }
}

// The tests' own temporary folders are made by the (elevated) test run itself, and qualify.
TEST(ProgramFolder, ATestsOwnFolderQualifies) {
  test::TempDir dir;
  EXPECT_EQ(chooseProgramFolder(dir.path().string(), true, sys::isTrustedFolder, "/opt/tavrin"),
            dir.path());
}

}  // namespace
}  // namespace tavrin
