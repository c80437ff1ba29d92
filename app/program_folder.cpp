#include "app/program_folder.hpp"

#include "sys/path_text.hpp"

namespace tavrin {

std::filesystem::path defaultProgramFolder(
    const std::filesystem::path& executableFolder,
    const std::optional<sys::InstalledLayout>& layout,
    const std::function<bool(const std::filesystem::path&)>& fileExists) {
  if (!layout || executableFolder.empty()) return executableFolder;
  // Compared as written: /proc/self/exe already names the real file, links resolved.
  const bool inProgramFolder =
      executableFolder.lexically_normal() == layout->programFolder.lexically_normal();
  if (inProgramFolder || fileExists(executableFolder / layout->markerName)) {
    return layout->dataFolder;
  }
  return executableFolder;
}

std::filesystem::path chooseProgramFolder(
    const std::optional<std::string>& requested, bool elevated,
    const std::function<bool(const std::filesystem::path&)>& onlyAdministratorsCanChange,
    const std::filesystem::path& executableFolder) {
  if (!requested || requested->empty()) return executableFolder;
  auto folder = sys::pathFromUtf8(*requested);
  // Without elevation the check is not even called.
  if (elevated && !onlyAdministratorsCanChange(folder)) return executableFolder;
  return folder;
}

}  // namespace tavrin
