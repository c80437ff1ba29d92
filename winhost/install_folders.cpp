/*
 * Picks one source for the install folders: the machine callbacks when elevated, the environment
 * lookup otherwise, never a mix of both.
 */
#include "winhost/install_folders.hpp"

#include "sys/path_text.hpp"

namespace tavrin {

InstallFolders installFolders(bool elevated, const MachineFolders& machine,
                              const EnvironmentLookup& environment) {
  if (elevated) {
    return {.programFilesX86 = machine.programFilesX86(),
            .programFiles = machine.programFiles(),
            .localAppData = {}};
  }
  // Each variable is looked up on its own, so an unset one leaves just its own member empty.
  const auto folder = [&environment](const char* variable) -> std::filesystem::path {
    auto value = environment(variable);
    // An empty value would name the root of the current drive.
    if (!value || value->empty()) return {};
    return sys::pathFromUtf8(*value);
  };
  return {.programFilesX86 = folder("ProgramFiles(x86)"),
          .programFiles = folder("ProgramFiles"),
          .localAppData = folder("LocalAppData")};
}

}  // namespace tavrin
