/*
 * Checks how the WebView2 runtime is found, from the install folders to the path of its DLL. The
 * folders come from the system when elevated and from the environment otherwise, runtimeRoots
 * turns the known ones into search roots, and findWebView2Runtime picks the newest version that
 * has its DLL. The small rules for versions and folders are tested first with tables. The
 * RuntimeFolders tests then run the whole chain on a directory tree in a temporary folder.
 */
#include "winhost/runtime_search.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_support.hpp"
#include "sys/path_text.hpp"
#include "winhost/native_window_start.hpp"

namespace tavrin {
namespace {

using Version = std::vector<long long>;

TEST(RuntimeVersion, ReadsEachDottedPartAndCountsUnreadablePartsAsZero) {
  // A part counts only if all of it is digits that fit the number type: 12a gives 0 and not 12,
  // and a sign or an overflow gives 0 as well. An empty part keeps its place, so 120..1 has three
  // parts, and even an empty name gives one part.
  const std::pair<std::string_view, Version> cases[] = {
      {"120.0.2210.91", {120, 0, 2210, 91}},
      {"119", {119}},
      {"120.0.x.3", {120, 0, 0, 3}},
      {"120..1", {120, 0, 1}},
      {"12a.4", {0, 4}},
      {"-3.1", {0, 1}},
      {"+3.1", {0, 1}},
      {"99999999999999999999999.1", {0, 1}},
      {"", {0}},
      {"Setup", {0}},
  };
  for (const auto& [name, version] : cases) EXPECT_EQ(runtimeVersion(name), version) << name;
}

TEST(RuntimeVersion, TheFirstDifferenceDecidesAndALongerVersionIsNewer) {
  struct Case {
    Version a, b;
    bool aNewer;
  };
  // In the third case the third parts decide, 10 against 9, and the 99 after them is not looked
  // at. Equal versions are not newer in either direction, which lets the search keep the one it
  // found first.
  const Case cases[] = {
      {{120, 0, 1, 3}, {119, 0, 2, 1}, true},
      {{119, 0, 2, 1}, {120, 0, 1, 3}, false},
      {{120, 0, 10}, {120, 0, 9, 99}, true},  // numbers, not text
      {{120, 0, 1, 3}, {120, 0, 1}, true},
      {{120, 0, 1}, {120, 0, 1, 3}, false},
      {{120, 0, 1}, {120, 0, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newerVersion(c.a, c.b), c.aNewer) << ::testing::PrintToString(c.a) << " vs "
                                                << ::testing::PrintToString(c.b);
  }
}

// The map is moved into the lambda, so the lookup stays valid after the caller's map is gone. A
// missing name gives nullopt while an empty value comes back as an empty string, and callers can
// test both.
EnvironmentLookup table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(RuntimeRoots, FollowTheInstallFoldersInOrderAndSkipUnknownOnes) {
  EXPECT_EQ(runtimeRoots({.programFilesX86 = "/x", .programFiles = "/p", .localAppData = "/l"}),
            (std::vector<std::filesystem::path>{"/x/Microsoft/EdgeWebView/Application",
                                                "/p/Microsoft/EdgeWebView/Application",
                                                "/l/Microsoft/EdgeWebView/Application"}));
  // An unknown folder leaves no gap or empty entry in the list.
  EXPECT_EQ(runtimeRoots({.programFilesX86 = {}, .programFiles = {}, .localAppData = "/l"}),
            (std::vector<std::filesystem::path>{"/l/Microsoft/EdgeWebView/Application"}));
  EXPECT_TRUE(runtimeRoots({}).empty());
}

// The environment belongs to the user; an elevated program takes the machine's folders from the
// system and none of the user's.
TEST(InstallFolders, ElevatedOnlyTheMachineFoldersAndTheEnvironmentIsNotRead) {
  std::vector<std::string> read;
  const auto environment = [&read](const std::string& name) -> std::optional<std::string> {
    read.push_back(name);
    // The value contains the name asked for, so each resulting folder tells which variable it came
    // from.
    return "/env/" + name;
  };
  // These paths differ from the /env ones, so a mix-up of the two sources would show.
  const MachineFolders machine{.programFilesX86 = [] { return std::filesystem::path("/sx"); },
                               .programFiles = [] { return std::filesystem::path("/sp"); }};
  struct Case {
    bool elevated;
    InstallFolders folders;
    std::vector<std::string> read;
  };
  // When elevated, the empty read list shows that the environment was not even asked, and the
  // per-user folder stays empty.
  const Case cases[] = {
      {true, {.programFilesX86 = "/sx", .programFiles = "/sp", .localAppData = {}}, {}},
      {false,
       {.programFilesX86 = "/env/ProgramFiles(x86)",
        .programFiles = "/env/ProgramFiles",
        .localAppData = "/env/LocalAppData"},
       {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}},
  };
  for (const auto& c : cases) {
    // The lambda appends to one list for all cases, so it is emptied before each.
    read.clear();
    const auto folders = installFolders(c.elevated, machine, environment);
    EXPECT_EQ(folders.programFilesX86, c.folders.programFilesX86) << c.elevated;
    EXPECT_EQ(folders.programFiles, c.folders.programFiles) << c.elevated;
    EXPECT_EQ(folders.localAppData, c.folders.localAppData) << c.elevated;
    EXPECT_EQ(read, c.read) << c.elevated;
  }
  // Unset or empty variables name no folder (an empty one would be the current drive's root).
  const auto partial = installFolders(false, machine, table({{"ProgramFiles", ""}}));
  EXPECT_TRUE(partial.programFilesX86.empty());
  EXPECT_TRUE(partial.programFiles.empty());
  EXPECT_TRUE(partial.localAppData.empty());
}

// Gives each test its own x86, pf and local folders, in which install places runtime versions.
class RuntimeFolders : public ::testing::Test {
 protected:
  // Installs a runtime version below one of the roots; without the DLL the folder is a leftover
  // of an update, as the real installer leaves them.
  std::filesystem::path install(const std::string& root, const std::string& version,
                                bool withDll = true) {
    auto x64 = dir_ / root / "Microsoft/EdgeWebView/Application" / version / "EBWebView/x64";
    std::filesystem::create_directories(x64);
    if (!withDll) return {};
    test::writeFile(x64 / "EmbeddedBrowserWebView.dll", "MZ");
    return x64 / "EmbeddedBrowserWebView.dll";
  }
  // Names the same x86 and pf folders as the system lookup below, so that elevation changes only
  // whether the local folder is searched.
  EnvironmentLookup environment() {
    return table({{"ProgramFiles(x86)", sys::pathToUtf8(dir_ / "x86")},
                  {"ProgramFiles", sys::pathToUtf8(dir_ / "pf")},
                  {"LocalAppData", sys::pathToUtf8(dir_ / "local")}});
  }
  InstallFolders folders(bool elevated) {
    return installFolders(
        elevated,
        {.programFilesX86 = [this] { return dir_ / "x86"; },
         .programFiles = [this] { return dir_ / "pf"; }},
        environment());
  }
  test::TempDir dir_;
};

TEST_F(RuntimeFolders, TheNewestVersionWinsWhicheverRootHoldsIt) {
  install("x86", "119.0.2.1");
  const auto newest = install("local", "120.0.1.3");
  install("pf", "120.0.1");
  install("x86", "121.0.0.0", /*withDll=*/false);
  std::filesystem::create_directories(dir_ / "pf/Microsoft/EdgeWebView/Application/SetupMetrics");
  EXPECT_EQ(findWebView2Runtime(runtimeRoots(folders(false))), newest);
}

TEST_F(RuntimeFolders, EqualVersionsKeepTheOrderOfTheRoots) {
  // Installed first but in the last root: the order of the roots decides between equal versions,
  // not the order in which they were made.
  install("local", "120.0.1.3");
  const auto first = install("pf", "120.0.1.3");
  EXPECT_EQ(findWebView2Runtime(runtimeRoots(folders(false))), first);
}

// Anything the user runs can write below LocalAppData: a "newer" runtime planted there would be
// loaded into the elevated program.
TEST_F(RuntimeFolders, ElevatedARuntimeInTheUsersOwnFolderIsIgnoredHoweverNew) {
  const auto machine = install("pf", "120.0.1.3");
  const auto planted = install("local", "999.0.0.0");
  // Both searches run on the same tree, so only the elevated flag explains the different results.
  EXPECT_EQ(findWebView2Runtime(runtimeRoots(folders(true))), machine);
  EXPECT_EQ(findWebView2Runtime(runtimeRoots(folders(false))), planted);
}

TEST_F(RuntimeFolders, ElevatedWithARuntimeOnlyInTheUsersOwnFolderThereIsNone) {
  install("local", "120.0.1.3");
  auto found = findWebView2Runtime(runtimeRoots(folders(true)));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "没找到 WebView2 运行时");
}

TEST_F(RuntimeFolders, NoRuntimeIsAnErrorOfItsOwn) {
  // The version folder exists, but without its DLL the search ends with the same error as if
  // nothing were installed.
  install("x86", "120.0.1.3", /*withDll=*/false);
  auto found = findWebView2Runtime(runtimeRoots(folders(false)));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "没找到 WebView2 运行时");
}

}  // namespace
}  // namespace tavrin
