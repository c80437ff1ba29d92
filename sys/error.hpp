#pragma once
// Errors travel as values: every operation that can fail returns Result<T>. The message is the text
// a player reads (Simplified Chinese where it reaches the page); the detail is for the log.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin {

enum class ErrorKind {
  other,
  io,           // file or pipe operation
  dns,          // name resolution
  refused,      // connection refused
  reset,        // connection reset or broken
  truncated,    // the body ended before its declared length
  timeout,      // a watchdog or deadline fired
  certificate,  // TLS certificate problem
  proxy,        // blocked or refused by a proxy
  canceled,     // the caller's stop token was triggered
  http,         // the server answered with an unexpected status
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // user-facing text
  std::string detail;   // the library's or the system's own text, may be empty

  static Error of(ErrorKind kind, std::string message, std::string detail = {}) {
    return Error{kind, std::move(message), std::move(detail)};
  }
  static Error user(std::string message) { return Error{ErrorKind::other, std::move(message), {}}; }
};

template <class T>
using Result = std::expected<T, Error>;

// The text of the exception being handled, to put in brackets after a player's message when a
// task meets the unexpected. Call only inside a catch block.
inline std::string currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The error of a task for which no thread could be started.
inline Error noThreadError(std::string_view detail) {
  return Error::of(ErrorKind::other, "开不了后台任务", std::string(detail));
}

}  // namespace tavrin
