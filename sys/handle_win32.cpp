/*
 * Moves and closes owned kernel handles, and ties a stop token to a waitable event.
 */
#include "sys/handle_win32.hpp"

namespace tavrin::sys::win32 {

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueHandle::reset(HANDLE handle) {
  if (valid()) ::CloseHandle(handle_);
  handle_ = handle;
}

StopEvent::StopEvent(std::stop_token token)
    : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (event_.valid() && token.stop_possible()) {
    // A token already stopped runs Set right here, so the event is set before the constructor
    // returns.
    callback_ = std::make_unique<std::stop_callback<Set>>(token, Set{event_.get()});
  }
}

}  // namespace tavrin::sys::win32
