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

  // Blocks for the next bytes of `writer`'s output (a process handle); 0 once that output has
  // ended: every write end is closed, or the writer has ended and what it wrote has been read.
  // Processes that inherited the writer's output and live on do not hold the reader: a grandchild,
  // or the console host that Wine's loader starts for a console program, which keeps running (and
  // keeps the pipe open) when the program is killed while it starts.
  std::size_t readWhile(HANDLE writer);

  // For a writer that has ended: the next bytes it wrote, 0 when nothing more is bound to arrive.
  // A pipe read may complete a moment after its writer has gone (Wine completes them
  // asynchronously), so a read with data waiting behind it is finished rather than cancelled.
  std::size_t readRest();

  // Gives up a pending read; returns what it had read if it completed meanwhile.
  std::size_t cancel();

 private:
  // Whether a pending read is bound to complete soon: data is waiting in the pipe, or no write end
  // is left open anywhere (the read then ends).
  [[nodiscard]] bool readMustComplete() const;

  UniqueHandle pipe_;
  UniqueHandle event_;
  std::vector<char> buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace tavrin::sys::win32
