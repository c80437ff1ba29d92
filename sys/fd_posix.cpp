#include "sys/fd_posix.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::sys::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is released even then, and a retry
  // could close a descriptor another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {
// strerror_r has two incompatible signatures (XSI returns int, GNU returns the text); overloads
// pick whichever the C library declares.
[[maybe_unused]] std::string fromStrerror(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("error");
}
[[maybe_unused]] std::string fromStrerror(const char* text, const char*) { return text; }
}  // namespace

std::string errnoText(int error) {
  char buffer[256] = {};
  return fromStrerror(::strerror_r(error, buffer, sizeof buffer), buffer);
}

namespace {
int makeWakePipe(std::stop_token& token, UniqueFd& read, UniqueFd& write) {
  if (!token.stop_possible()) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  read.reset(fds[0]);
  write.reset(fds[1]);
  return fds[1];
}
}  // namespace

StopWake::StopWake(std::stop_token token)
    : callback_(token, Signal{makeWakePipe(token, read_, write_)}) {}

void StopWake::Signal::operator()() const noexcept {
  if (fd < 0) return;
  char byte = 1;
  // One byte is enough; the pipe is never drained, so a full pipe (EAGAIN) still means "readable".
  [[maybe_unused]] auto written = ::write(fd, &byte, 1);
}

}  // namespace tavrin::sys::posix
