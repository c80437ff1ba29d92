#pragma once
// Helpers shared by the Windows files of the OS layer only; nothing outside sys/*_win32.cpp
// includes this header.

#include <windows.h>

#include <memory>
#include <stop_token>
#include <string>

#include "sys/wide_text_win32.hpp"

namespace tavrin::sys::win32 {

// Owns one kernel handle and closes it once. Not copyable; moving hands the handle over. Both
// null and INVALID_HANDLE_VALUE count as empty, since Win32 uses either for "no handle".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr);

 private:
  HANDLE handle_ = nullptr;
};

// A manual-reset event that is set once the token is stopped, so that WaitForMultipleObjects can
// wait for an object and for cancellation together. Without a stoppable token the event is never
// set.
class StopEvent {
 public:
  explicit StopEvent(std::stop_token token);
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  [[nodiscard]] HANDLE get() const { return event_.get(); }
  [[nodiscard]] bool valid() const { return event_.valid(); }

 private:
  struct Set {
    HANDLE event;
    void operator()() const { ::SetEvent(event); }
  };
  UniqueHandle event_;
  // Declared after the event: destroyed first, so the callback never sets a closed handle.
  std::unique_ptr<std::stop_callback<Set>> callback_;
};

}  // namespace tavrin::sys::win32
