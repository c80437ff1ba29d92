// Where the program keeps its settings and its core: TAVRIN_DIR when it names one, but the
// elevated program takes it only from a folder that administrators alone can change, since
// another account may have set the variable. Without it, a packaged program uses its data folder
// and any other its own folder.
#include "app/program_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(ProgramFolder, APackagedProgramKeepsItsDataApartFromItsFiles) {
  const sys::InstalledLayout layout{.programFolder = "/usr/lib/tavrin",
                                    .markerName = "packaged",
                                    .dataFolder = "/var/lib/tavrin"};
  struct Case {
    const char* name;
    std::filesystem::path executableFolder;
    std::optional<sys::InstalledLayout> layout;
    std::vector<std::filesystem::path> existingFiles;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"installed", "/usr/lib/tavrin", layout, {}, "/var/lib/tavrin"},
      {"installed, spelled with a dot", "/usr/lib/./tavrin", layout, {}, "/var/lib/tavrin"},
      {"elsewhere with the marker", "/opt/t", layout, {"/opt/t/packaged"}, "/var/lib/tavrin"},
      {"a build tree", "/home/p/tavrin/build/release", layout, {}, "/home/p/tavrin/build/release"},
      {"a folder named like it", "/usr/lib/tavrin-old", layout, {}, "/usr/lib/tavrin-old"},
      {"a marker elsewhere only", "/opt/t", layout, {"/opt/packaged"}, "/opt/t"},
      {"no layout on this platform", "/usr/lib/tavrin", std::nullopt, {}, "/usr/lib/tavrin"},
      {"executable not known", "", layout, {}, ""},
  };
  for (const Case& c : cases) {
    auto chosen =
        defaultProgramFolder(c.executableFolder, c.layout, [&](const std::filesystem::path& file) {
          return std::ranges::find(c.existingFiles, file) != c.existingFiles.end();
        });
    EXPECT_EQ(chosen, c.expected) << c.name;
  }
  // TAVRIN_DIR keeps its rules over the packaged default.
  EXPECT_EQ(chooseProgramFolder(
                "/srv/t", true, [](auto&) { return true; }, "/var/lib/tavrin"),
            "/srv/t");
  EXPECT_EQ(chooseProgramFolder(
                "/srv/t", true, [](auto&) { return false; }, "/var/lib/tavrin"),
            "/var/lib/tavrin");
}

}  // namespace
}  // namespace tavrin
