/*
 * Creates a one-way pipe for output and reads its overlapped end, so a reader can poll, block, or
 * wait for the pipe and another handle together. PipeReader keeps at most one read outstanding,
 * and that read may outlive the call that started it. Bytes are delivered at the start of buffer_,
 * and the next read overwrites them. Once ended_ is set, no further read is started.
 */
#include "sys/output_pipe_win32.hpp"

#include <atomic>
#include <cstdio>
#include <iterator>

namespace tavrin::sys::win32 {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

Error pipeError(DWORD error) { return Error::of(ErrorKind::other, errorText(error), "pipe"); }

}  // namespace

Result<OutputPipe> makeOutputPipe() {
  // Process id plus counter keeps names distinct across concurrent calls;
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists.
  static std::atomic<unsigned long> serial{0};
  wchar_t name[96];
  std::swprintf(name, std::size(name), L"\\\\.\\pipe\\tavrin-output-%lu-%lu",
                static_cast<unsigned long>(::GetCurrentProcessId()), ++serial);
  UniqueHandle read(::CreateNamedPipeW(
      name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr));
  if (!read.valid()) return std::unexpected(pipeError(::GetLastError()));
  UniqueHandle write(::CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write.valid()) return std::unexpected(pipeError(::GetLastError()));
  return OutputPipe{std::move(read), std::move(write)};
}

PipeReader::PipeReader(UniqueHandle pipe)
    : pipe_(std::move(pipe)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (pipe_.valid()) buffer_.resize(kPipeBuffer);
  ended_ = !pipe_.valid() || !event_.valid();
}

std::size_t PipeReader::readSome(bool block) {
  for (;;) {
    if (ended_) return 0;
    // A read left over from an earlier non-blocking call is picked up again, not started twice.
    if (!pending_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      if (!::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                      &overlapped_) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        ended_ = true;  // ERROR_BROKEN_PIPE: every write end is closed
        return 0;
      }
      pending_ = true;
    }
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, block ? TRUE : FALSE)) {
      // Still in flight: pending_ stays set, so 0 here means "nothing yet", while 0 with ended_
      // set means the end.
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return 0;
      pending_ = false;
      ended_ = true;
      return 0;
    }
    pending_ = false;
    // A zero-byte write by the child completes a read with nothing; it is not the end.
    if (got > 0) return got;
  }
}

std::size_t PipeReader::readWhile(HANDLE writer) {
  for (;;) {
    if (std::size_t got = readSome(false)) return got;
    if (ended_) return 0;
    const HANDLE handles[2] = {event_.get(), writer};
    const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    // When both handles are signalled the lower index is reported, so finished reads are delivered
    // before the writer's signal is acted on.
    if (woke == WAIT_OBJECT_0 + 1) return readRest();
    if (woke != WAIT_OBJECT_0) return readSome(true);  // no wait on the writer: the pipe alone
  }
}

// Drains what is already in the pipe without waiting for its end, which another holder of the
// write end could delay indefinitely.
std::size_t PipeReader::readRest() {
  for (;;) {
    if (std::size_t got = readSome(false)) return got;
    if (ended_) return 0;
    // Data or a broken pipe guarantees completion, so the blocking read below cannot hang.
    if (!readMustComplete()) break;
    if (std::size_t got = readSome(true)) return got;
  }
  const std::size_t got = cancel();
  if (got == 0) ended_ = true;
  return got;
}

bool PipeReader::readMustComplete() const {
  DWORD available = 0;
  if (::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return available > 0;
  return ::GetLastError() == ERROR_BROKEN_PIPE;
}

std::size_t PipeReader::cancel() {
  if (!pending_) return 0;
  ::CancelIoEx(pipe_.get(), &overlapped_);
  DWORD got = 0;
  // Waits even after cancelling, since the system may use buffer_ and overlapped_ until the read
  // finishes. A read that completed first still yields its bytes.
  const bool completed = ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE) != FALSE;
  pending_ = false;
  return completed ? got : 0;
}

}  // namespace tavrin::sys::win32
