/*
 * Picks the requested folder or falls back to the executable's own, leaving the permission check
 * to a function passed in.
 */
#include "app/program_folder.hpp"

#include "sys/path_text.hpp"

namespace tavrin {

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
