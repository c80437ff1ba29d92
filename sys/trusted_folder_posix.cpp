#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sys/path_text.hpp"
#include "sys/trusted_folder.hpp"
#include "sys/trusted_folder_posix.hpp"

namespace tavrin::sys {
namespace {

using posix::errnoText;
using posix::UniqueFd;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Only root may change it: root's own, and no write bit for the group or the rest.
bool onlyRootCanChange(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & kWritableByOthers) == 0;
}

std::string describe(const char* what, const struct stat& status) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::string(what) + " owner " + std::to_string(status.st_uid) + ", mode " + mode;
}

Error untrusted(std::string detail) {
  return Error::of(ErrorKind::other, std::string(untrustedProgramText), std::move(detail));
}

Error systemError(int error, const std::filesystem::path& path) {
  return Error::of(ErrorKind::io, errnoText(error), pathToUtf8(path));
}

// The folder itself, never what a link in its place points to.
UniqueFd openFolder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes every entry of the folder except sub-folders, through the folder's descriptor so that
// a folder renamed meanwhile cannot redirect the removal.
void removeFiles(int folder) {
  UniqueFd listing(::dup(folder));
  if (!listing.valid()) return;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return;
  listing.release();
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(status.st_mode)) ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Gets a real folder at the path: something else in its place (a link above all) is removed.
Result<UniqueFd> realFolder(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(systemError(errno, folder));
    }
    UniqueFd fd = openFolder(folder);
    if (fd.valid()) return fd;
    if (errno != ELOOP && errno != ENOTDIR) return std::unexpected(systemError(errno, folder));
    // unlink removes a link itself, never its target.
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(systemError(errno, folder));
    }
  }
  return std::unexpected(untrusted("the folder keeps being replaced: " + pathToUtf8(folder)));
}

}  // namespace

Result<void> makeTrustedFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(Error::of(ErrorKind::io, error.message(), pathToUtf8(folder)));
  auto fd = realFolder(folder);
  if (!fd) return std::unexpected(fd.error());
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return std::unexpected(systemError(errno, folder));
  const bool wasTrusted = onlyRootCanChange(status);
  if ((status.st_uid != 0 || status.st_gid != 0) && ::fchown(fd->get(), 0, 0) != 0) {
    return std::unexpected(systemError(errno, folder));
  }
  if ((status.st_mode & 07777) != 0755 && ::fchmod(fd->get(), 0755) != 0) {
    return std::unexpected(systemError(errno, folder));
  }
  if (!wasTrusted) removeFiles(fd->get());
  return {};
}

bool isTrustedFolder(const std::filesystem::path& folder) {
  UniqueFd fd = openFolder(folder);
  struct stat status {};
  return fd.valid() && ::fstat(fd.get(), &status) == 0 && onlyRootCanChange(status);
}

namespace posix {

Result<CheckedProgram> openTrustedProgram(const std::filesystem::path& program) {
  const auto folderPath = program.parent_path();
  if (folderPath.empty() || !program.has_filename()) {
    return std::unexpected(untrusted("no folder: " + pathToUtf8(program)));
  }
  CheckedProgram checked{openFolder(folderPath), {}};
  if (!checked.folder.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return std::unexpected(untrusted("the folder is a link: " + pathToUtf8(folderPath)));
    }
    return std::unexpected(systemError(errno, folderPath));
  }
  struct stat status {};
  if (::fstat(checked.folder.get(), &status) != 0) {
    return std::unexpected(systemError(errno, folderPath));
  }
  if (!onlyRootCanChange(status)) {
    return std::unexpected(untrusted(describe("folder", status)));
  }
  const auto name = program.filename();
  checked.file.reset(
      ::openat(checked.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!checked.file.valid()) {
    if (errno == ELOOP)
      return std::unexpected(untrusted("the program is a link: " + pathToUtf8(program)));
    return std::unexpected(systemError(errno, program));
  }
  if (::fstat(checked.file.get(), &status) != 0)
    return std::unexpected(systemError(errno, program));
  if (!S_ISREG(status.st_mode)) return std::unexpected(systemError(EACCES, program));
  if (!onlyRootCanChange(status)) {
    return std::unexpected(untrusted(describe("program", status)));
  }
  return checked;
}

}  // namespace posix
}  // namespace tavrin::sys
