#pragma once
// The parts of the process layer that are the same on every platform: what a start refuses, the
// child's environment, output split into lines, the texts of a child's end and the bookkeeping of
// runCapture. For sys/process_*.cpp only; nothing here calls the OS.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.hpp"
#include "sys/process.hpp"

namespace tavrin::sys::process_parts {

// The most a child gets on its standard input: it must fit the pipe, so nothing waits for the
// child to read it.
inline constexpr std::size_t kMaxStandardInput = 64 * 1024;

// Options that no system could carry as meant, refused before anything starts: a NUL byte would
// cut an argument short (or, in a Windows environment block, start a variable of its own), and a
// name with "=" would set a different variable from the one named.
[[nodiscard]] Result<void> checkOptions(const SpawnOptions& options);

// The child's environment as "NAME=value" entries: the inherited ones, less those that an extra
// variable replaces and those whose names begin with one of the dropped prefixes, then the extra
// ones. Names such as "=C:" (Windows keeps a drive's current folder so) begin with "=", which the
// name keeps. `sameName` compares two names as the platform does. In the platform's own
// characters, so that no inherited variable is changed on its way through.
template <class Char, class SameName>
std::vector<std::basic_string<Char>> childEnvironment(
    std::span<const std::basic_string_view<Char>> inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& extra,
    const std::vector<std::basic_string<Char>>& droppedPrefixes, const SameName& sameName) {
  using View = std::basic_string_view<Char>;
  auto replaced = [&](View name) {
    return std::ranges::any_of(extra,
                               [&](const auto& pair) { return sameName(View(pair.first), name); });
  };
  auto dropped = [&](View name) {
    return std::ranges::any_of(droppedPrefixes, [&](const auto& prefix) {
      return name.size() >= prefix.size() && sameName(name.substr(0, prefix.size()), View(prefix));
    });
  };
  std::vector<std::basic_string<Char>> env;
  for (View entry : inherited) {
    auto name = entry.substr(0, entry.find(Char('='), 1));
    if (!replaced(name) && !dropped(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + Char('=') + value);
  return env;
}

// Splits a child's output into lines as Process::readLine() promises. `read` returns the next
// bytes of output, valid until it is called again, and an empty view at the end of the output,
// after which it is not called again. Owned by one reading thread.
class LineSplitter {
 public:
  using Read = std::function<std::string_view()>;
  [[nodiscard]] std::optional<std::string> next(std::size_t maxLine, const Read& read);

 private:
  std::string_view unread_;
  bool ended_ = false;
};

// A started child as Process drives it; each platform has its own. kill(), interrupt() and
// wait() may run on different threads while one thread reads.
class StartedChild {
 public:
  virtual ~StartedChild() = default;  // kills the child if it still runs, and reaps it
  virtual void kill() = 0;
  virtual void interrupt() = 0;
  [[nodiscard]] virtual Result<void> wait() = 0;
  [[nodiscard]] virtual int pid() const = 0;
  // The next bytes of the captured output, valid until the next call; empty at its end (at once
  // when the output is not captured).
  [[nodiscard]] virtual std::string_view readMore() = 0;
};

// Starts a child for Process::spawn; in sys/process_<platform>.cpp.
[[nodiscard]] Result<std::unique_ptr<StartedChild>> startProcess(const SpawnOptions& options);

// A captured line or text in UTF-8, whatever the child wrote in.
[[nodiscard]] std::optional<std::string> inUtf8(std::optional<std::string> line,
                                                TextEncoding encoding);

// How a child ended, as wait() says it.
[[nodiscard]] Error exitStatusError(unsigned long status);  // "exit status N"
[[nodiscard]] Error killedError();                          // ended by kill()

// runCapture around the platform's own waiting: the deadline, the stop, the options that capture,
// and the result made of what was read and how the child ended.
class Capture {
 public:
  Capture(const SpawnOptions& options, std::chrono::milliseconds deadline, std::stop_token stop);

  [[nodiscard]] const SpawnOptions& options() const { return options_; }
  // Canceled once a stop is requested, timeout once the deadline has passed: the child must then
  // be killed and this error returned.
  [[nodiscard]] std::optional<Error> reasonToEnd() const;
  // Until the deadline, at least 1 ms; meaningful while reasonToEnd() is empty.
  [[nodiscard]] std::chrono::milliseconds left() const;

  std::string text;  // the output read so far

  // The text in UTF-8 if the child succeeded; otherwise its end, with the text's last part as the
  // detail.
  [[nodiscard]] Result<CaptureResult> result(Result<void> childEnd);

 private:
  SpawnOptions options_;
  std::chrono::steady_clock::time_point until_;
  std::stop_token stop_;
};

}  // namespace tavrin::sys::process_parts
