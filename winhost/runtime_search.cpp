/*
 * Picks the newest installed runtime DLL. runtimeRoots turns the known install folders into search
 * roots, and findWebView2Runtime lists each root's entries, keeps those that hold the DLL and
 * ranks them by the numbers in their folder names. Versions are compared as numbers because as
 * text "99" would sort above "120".
 */
#include "winhost/runtime_search.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "sys/path_text.hpp"

namespace tavrin {

namespace {

// A number too large for long long also fails to parse and counts as 0.
long long versionPart(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars would read "12a" as 12 and "-3" as -3; a folder name like that is no version.
  if (error != std::errc{} || stop != end || text.empty() || text.front() == '-') return 0;
  return value;
}

}  // namespace

std::vector<long long> runtimeVersion(std::string_view folderName) {
  std::vector<long long> parts;
  for (;;) {
    const auto dot = folderName.find('.');
    // Without a dot, substr(0, npos) takes the whole rest, so the last part is kept too:
    // "120.0.2210" gives {120, 0, 2210}, and an empty name gives {0}.
    parts.push_back(versionPart(folderName.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    folderName.remove_prefix(dot + 1);
  }
}

bool newerVersion(const std::vector<long long>& a, const std::vector<long long>& b) {
  const auto common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return a.size() > b.size();
}

std::vector<std::filesystem::path> runtimeRoots(const InstallFolders& folders) {
  std::vector<std::filesystem::path> roots;
  for (const auto* folder :
       {&folders.programFilesX86, &folders.programFiles, &folders.localAppData}) {
    // An empty base would turn the root into a relative path, searched below the working folder.
    if (folder->empty()) continue;
    roots.push_back(*folder / "Microsoft" / "EdgeWebView" / "Application");
  }
  return roots;
}

Result<std::filesystem::path> findWebView2Runtime(
    const std::vector<std::filesystem::path>& roots) {
  struct Candidate {
    std::filesystem::path dll;
    std::vector<long long> version;
  };
  std::vector<Candidate> candidates;
  for (const auto& root : roots) {
    std::error_code error;
    std::filesystem::directory_iterator entry(root, error);
    // An error while advancing ends this root only; candidates already found stay.
    for (; !error && entry != std::filesystem::directory_iterator{}; entry.increment(error)) {
      auto dll = entry->path() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
      std::error_code missing;
      if (!std::filesystem::is_regular_file(dll, missing)) continue;
      candidates.push_back({dll, runtimeVersion(sys::pathToUtf8(entry->path().filename()))});
    }
  }
  // Equal versions compare false both ways, as sorting requires, and the stable sort then leaves
  // them in root order.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return newerVersion(a.version, b.version);
  });
  if (candidates.empty()) return std::unexpected(Error::user("没找到 WebView2 运行时"));
  return candidates.front().dll;
}

}  // namespace tavrin
