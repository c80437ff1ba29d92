#include "sys/installed_layout.hpp"

namespace tavrin::sys {

std::optional<InstalledLayout> installedLayout() {
  return InstalledLayout{
      .programFolder = "/usr/lib/tavrin",
      .markerName = "packaged",
      .dataFolder = "/var/lib/tavrin",
  };
}

}  // namespace tavrin::sys
