#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/account.hpp"
#include "sys/file.hpp"

namespace tavrin::sys {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closing reports errors too: on some file systems a failed write shows up only here.
  bool close() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

Error ioError(const char* what) {
  return Error::of(ErrorKind::io, "写文件失败", std::string(what) + ": " + std::strerror(errno));
}

Result<void> writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ioError("write"));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a failure here is not worth failing the save for.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                                 FileMode mode) {
  const mode_t bits = mode == FileMode::executable ? 0755
                      : mode == FileMode::userOnly || mode == FileMode::ownerOnly ? 0600
                                                                                  : 0644;
  auto temporary = path;
  temporary += ".tmp";
  // The program runs as root in a folder its user can write to: never follow a link planted at
  // the temporary name, and never write into a file somebody else created there.
  ::unlink(temporary.c_str());
  FileDescriptor file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits & 0644));
  if (!file.valid()) return std::unexpected(ioError("open"));

  auto result = writeAll(file.get(), content);
  // The umask may have narrowed the mode given to open(); a program gets its execute bits here,
  // before it takes its name, so a crash never leaves one in place that cannot be started.
  if (result && ::fchmod(file.get(), bits) != 0) result = std::unexpected(ioError("fchmod"));
  // A secret belongs to the player who started the program as root, so that their own tools can
  // read it; nobody else can. The group stays root's.
  if (result && mode == FileMode::userOnly) {
    if (auto user = startingUserId();
        user && ::fchown(file.get(), static_cast<uid_t>(*user), static_cast<gid_t>(-1)) != 0) {
      result = std::unexpected(ioError("fchown"));
    }
  }
  if (result && ::fsync(file.get()) != 0) result = std::unexpected(ioError("fsync"));
  if (!file.close() && result) result = std::unexpected(ioError("close"));
  if (result && ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = std::unexpected(ioError("rename"));
  }
  if (!result) {
    ::unlink(temporary.c_str());
    return result;
  }
  syncFolder(path.parent_path());
  return {};
}

}  // namespace tavrin::sys
