#pragma once
// The pipe that carries a child's joined output, and its reader; for the Windows files of the OS
// layer only.

#include <windows.h>

#include <string_view>
#include <vector>

#include "sys/error.hpp"
#include "sys/handle_win32.hpp"

namespace tavrin::sys::win32 {

struct OutputPipe {
  UniqueHandle read;   // overlapped, so that a wait can cover the output, the exit and a stop
  UniqueHandle write;  // ordinary, as children expect of their standard output
};

// An anonymous pipe cannot be read with a time-out, so the output pipe is a named one that only
// this process can have created (first instance) and only one client can open: our own end.
[[nodiscard]] Result<OutputPipe> makeOutputPipe();

// Reads the overlapped end of an output pipe. Owned by one thread at a time. A read still pending
// is cancelled and finished before the buffer goes away.
class PipeReader {
 public:
  explicit PipeReader(UniqueHandle pipe);
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { (void)cancel(); }

  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] bool pending() const { return pending_; }
  [[nodiscard]] HANDLE event() const { return event_.get(); }
  [[nodiscard]] std::string_view data(std::size_t size) const { return {buffer_.data(), size}; }

  // Bytes read into the buffer. 0 when the pipe has ended or, without blocking, when nothing has
  // arrived yet (the read then stays pending; its event is set when it completes).
  std::size_t readSome(bool block);

  // Whether a pending read is bound to complete soon: data is waiting in the pipe, or no write end
  // is left open anywhere (the read then ends). False while some other process (a grandchild)
  // holds a write end and writes nothing.
  [[nodiscard]] bool readMustComplete() const;

  // Gives up a pending read; returns what it had read if it completed meanwhile.
  std::size_t cancel();

 private:
  UniqueHandle pipe_;
  UniqueHandle event_;
  std::vector<char> buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace tavrin::sys::win32
