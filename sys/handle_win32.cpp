#include "sys/handle_win32.hpp"

#include "sys/wide_text_win32.hpp"

namespace tavrin::sys::win32 {

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueHandle::reset(HANDLE handle) {
  if (valid()) ::CloseHandle(handle_);
  handle_ = handle;
}

std::string errorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(error);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string utf8 = toUtf8(text);
  ::LocalFree(buffer);
  return utf8;
}

StopEvent::StopEvent(std::stop_token token)
    : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (event_.valid() && token.stop_possible()) {
    callback_ = std::make_unique<std::stop_callback<Set>>(token, Set{event_.get()});
  }
}

}  // namespace tavrin::sys::win32
