#pragma once
// Helpers shared by the POSIX files of the OS layer only; nothing outside sys/*_posix.cpp includes
// this header.

#include <stop_token>
#include <string>

namespace tavrin::sys::posix {

// Owns one file descriptor and closes it once. Not copyable; moving hands the descriptor over.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The system's text for an errno value ("No such file or directory"); safe on any thread.
std::string errnoText(int error);

// A descriptor that becomes readable once the token is stopped, so a poll() can wait for data and
// for cancellation together. Without a stoppable token no pipe is made and fd() is -1, which
// poll() ignores.
class StopWake {
 public:
  explicit StopWake(std::stop_token token);
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  [[nodiscard]] int fd() const { return read_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };
  UniqueFd read_;
  UniqueFd write_;
  // Declared last so it is unregistered (and any running callback finished) before the pipe closes.
  std::stop_callback<Signal> callback_;
};

}  // namespace tavrin::sys::posix
