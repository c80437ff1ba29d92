/*
 * Validates launch options, turns raw child output into lines, and keeps the deadline, stop
 * request and result of a captured run. Process forwards its calls to a StartedChild obtained from
 * startProcess, and output flows from readMore through LineSplitter and inUtf8 to the caller.
 * Capture serves runCapture instead: its loop polls reasonToEnd and left, appends to text, and
 * finally hands the child's end to result.
 */
#include "sys/process.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "sys/console_text.hpp"
#include "sys/process_parts.hpp"

namespace tavrin::sys::process_parts {

namespace {

constexpr std::size_t kErrorDetailTail = 2048;

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Error refused(std::string message, std::string detail) {
  return Error::of(ErrorKind::other, std::move(message), std::move(detail));
}

}  // namespace

Result<void> checkOptions(const SpawnOptions& options) {
  const std::string program = options.program.string();
  if (hasNul(program) || std::ranges::any_of(options.args, hasNul)) {
    return std::unexpected(
        refused("启动参数里有不能用的字符", "NUL byte in the command of " + program));
  }
  for (const auto& [name, value] : options.extraEnv) {
    // The search for "=" starts at index 1, so "=C:" passes while "A=B" is refused.
    if (name.empty() || name.find('=', 1) != std::string::npos || hasNul(name) || hasNul(value)) {
      return std::unexpected(
          refused("启动参数里有不能用的字符", "bad environment variable for " + program));
    }
  }
  if (options.standardInput.size() > kMaxStandardInput) {
    return std::unexpected(
        refused("交给程序的输入太长", "standard input over 64 KiB for " + program));
  }
  return {};
}

// Cuts one line out of the current chunk, reading more only once the chunk is used up, because
// each read invalidates the previous view. With maxLine 4, keep is 5: "abcd\r\n" is gathered as
// "abcd\r" and returned as "abcd", while "abcdef\n" is gathered as "abcde" and cut to "abcd". At
// SIZE_MAX the extra byte would wrap keep to 0 and lose all text.
std::optional<std::string> LineSplitter::next(std::size_t maxLine, const Read& read) {
  // One spare byte past the limit, so that a CR right before the LF can still be dropped.
  const std::size_t keep = maxLine == SIZE_MAX ? maxLine : maxLine + 1;
  std::string line;
  bool sawData = false;
  for (;;) {
    if (unread_.empty()) {
      if (!ended_) unread_ = read();
      if (unread_.empty()) {
        ended_ = true;
        break;
      }
    }
    sawData = true;
    const auto lf = unread_.find('\n');
    const auto length = std::min(lf, unread_.size());
    // Appends only what still fits in keep; the next statement consumes the full length, so the
    // excess is dropped.
    line.append(unread_.substr(0, std::min(length, keep - std::min(keep, line.size()))));
    unread_.remove_prefix(length);
    if (lf != std::string_view::npos) {
      unread_.remove_prefix(1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > maxLine) line.resize(maxLine);
      return line;
    }
  }
  // Output that ends without an LF still yields its last piece: "a\nb" gives "a", "b", then
  // nullopt.
  if (!sawData) return std::nullopt;
  if (line.size() > maxLine) line.resize(maxLine);
  return line;
}

std::optional<std::string> inUtf8(std::optional<std::string> line, TextEncoding encoding) {
  if (line && encoding == TextEncoding::console) line = consoleTextToUtf8(std::move(*line));
  return line;
}

Error exitStatusError(unsigned long status) {
  return Error::of(ErrorKind::other, "exit status " + std::to_string(status));
}

Error killedError() { return Error::of(ErrorKind::other, "signal: killed"); }

Capture::Capture(const SpawnOptions& options, std::chrono::milliseconds deadline,
                 std::stop_token stop)
    : options_(options),
      until_(std::chrono::steady_clock::now() + deadline),
      stop_(std::move(stop)) {
  // Forced on the private copy, so a caller's false has no effect on runCapture.
  options_.captureOutput = true;
}

std::optional<Error> Capture::reasonToEnd() const {
  // Tested before the deadline, so a stop request wins when both apply.
  if (stop_.stop_requested()) return Error::of(ErrorKind::canceled, "canceled");
  if (std::chrono::steady_clock::now() >= until_) return Error::of(ErrorKind::timeout, "timeout");
  return std::nullopt;
}

std::chrono::milliseconds Capture::left() const {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
  // Rounding up and the floor of 1 ms keep a wait loop from spinning on zero timeouts; the ceiling
  // lets the count fit the int that poll takes.
  return std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(INT_MAX));
}

// Call once, after the last read, since text is moved out. Conversion comes before the cut, so the
// detail is taken from the converted text: of 3000 bytes, the last 2048.
Result<CaptureResult> Capture::result(Result<void> childEnd) {
  text = *inUtf8(std::move(text), options_.outputEncoding);
  if (!childEnd) {
    auto error = childEnd.error();
    error.detail = text.substr(text.size() - std::min(text.size(), kErrorDetailTail));
    return std::unexpected(std::move(error));
  }
  return CaptureResult{std::move(text)};
}

}  // namespace tavrin::sys::process_parts

namespace tavrin::sys {

// The splitter's view points into memory owned by child, so both live and move together behind one
// pointer.
struct Process::Impl {
  std::unique_ptr<process_parts::StartedChild> child;
  process_parts::LineSplitter lines;
  TextEncoding encoding;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete. A moved-from Process holds null, which the methods below
// check for.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

Result<Process> Process::spawn(const SpawnOptions& options) {
  auto started = process_parts::startProcess(options);
  if (!started) return std::unexpected(started.error());
  return Process(std::make_unique<Impl>(
      Impl{.child = std::move(*started), .lines = {}, .encoding = options.outputEncoding}));
}

std::optional<std::string> Process::readLine(std::size_t maxLine) {
  if (!impl_) return std::nullopt;
  auto line = impl_->lines.next(maxLine, [this] { return impl_->child->readMore(); });
  return process_parts::inUtf8(std::move(line), impl_->encoding);
}

void Process::kill() {
  if (impl_) impl_->child->kill();
}

void Process::interrupt() {
  if (impl_) impl_->child->interrupt();
}

Result<void> Process::wait() {
  if (!impl_) return std::unexpected(Error::of(ErrorKind::other, "no process"));
  return impl_->child->wait();
}

int Process::pid() const { return impl_ ? impl_->child->pid() : -1; }

}  // namespace tavrin::sys
