#pragma once
// Child processes of the OS layer.
//
// A Process owns one running child: its handle and, when asked for, the read end of one pipe that
// carries the child's standard output and standard error joined. No console window is shown on
// any platform. Destroying a Process kills the child if it still runs and reaps it, so no child
// outlives its owner by accident; and the OS ends every child of spawn() and runCapture() when
// the program ends in any way at all (a crash or a kill included), so none outlives the program.
// The one exception: a set-uid child such as pkexec loses that link when it starts, so if the
// program is killed while pkexec waits for the password, pkexec and what it starts go on.
//
// Thread safety: readLine() may run on one thread while kill() and wait() run on others (the
// output reader, the exit waiter and Stop of a room do exactly that).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.hpp"

namespace tavrin::sys {

// How the child's output is encoded. Our own children (EasyTier, the fakes) write UTF-8; the
// system's tools write in the console code page of the system's language (see console_text.hpp).
enum class TextEncoding { utf8, console };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;           // without the program name
  std::filesystem::path workingDir;        // empty: inherit
  std::vector<std::pair<std::string, std::string>> extraEnv;  // added to (or replacing in) the environment
  // Inherited variables whose names begin with one of these are left out of the child's
  // environment (compared as the platform compares names: on Windows without regard to case);
  // extraEnv is added afterwards all the same.
  std::vector<std::string> dropInheritedEnv;
  // The program must be one only administrators can change, in a folder only they can change
  // (sys/trusted_folder.hpp); otherwise the start fails with untrustedProgramText and nothing
  // runs. The file checked is the file started: folder and file are held against a swap until
  // the child runs (Linux starts the checked descriptor itself). Needs a path with a folder.
  bool trustedProgram = false;
  // Written to the child's standard input, which then ends; at most 64 KiB. Empty: the null
  // device. Not for spawnDetached.
  std::string standardInput;
  bool captureOutput = true;               // stdout and stderr joined into one pipe;
                                           // false: the child writes to our own streams
  bool discardOutput = false;              // without capture: output goes to the null device
  TextEncoding outputEncoding = TextEncoding::utf8;  // captured output reaches the caller in UTF-8
  // On POSIX the child leads a process group of its own: kill() and interrupt() reach its own
  // children too, and a Ctrl+C in our terminal, meant for us, does not reach it. false keeps it in
  // ours, for a child that takes our place in the terminal (pkexec, whose prompt reads it, and
  // which becomes the elevated copy); kill() then ends the child alone. Ignored by spawnDetached
  // and on Windows.
  bool ownProcessGroup = true;
  // spawnDetached on Linux, from root only: the program runs as this user, with the account's
  // groups and its HOME, USER and LOGNAME. Refused on Windows, where the program never starts
  // anything as another account. Ignored by spawn and runCapture.
  std::optional<unsigned> runAsUser;
};

class Process {
 public:
  // Starts the child. Errors carry the system's text in message (e.g. "No such file or directory").
  [[nodiscard]] static Result<Process> spawn(const SpawnOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // Next line of the joined output, without its LF (and without a CR right before the LF).
  // A line longer than maxLine bytes is returned cut to maxLine bytes and the rest of that line is
  // read and dropped, so the child never blocks on a full pipe. Returns nullopt at end of data:
  // every write end closed or, on Windows, the child ended and all it wrote read (a process that
  // inherited its output may outlive it there; only the job ends it with the program).
  [[nodiscard]] std::optional<std::string> readLine(std::size_t maxLine = 1 << 20);

  // Forced termination; does not wait. Safe to call more than once and after the child ended.
  // POSIX ends the child's whole process group (the child alone when it stays in ours); Windows
  // ends the child itself (its own children end with the program through the job that holds them
  // all).
  void kill();

  // Asks the child to end as Ctrl+C would; it may take its time or refuse. Does not wait.
  // Windows cannot send Ctrl+C into a child's hidden console, so there the child's top-level
  // windows get WM_CLOSE (as "taskkill" without /F does), and a child without a window, which
  // cannot be asked, is ended as by kill().
  void interrupt();

  // Blocks until the child ends. Success for exit code 0; otherwise an error whose message reads
  // "exit status N" (or "signal: killed" style text for a child ended by a signal).
  [[nodiscard]] Result<void> wait();

  [[nodiscard]] int pid() const;

 private:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct CaptureResult {
  std::string output;  // stdout and stderr joined, in arrival order
};

// Runs a program to its end and returns everything it printed. At the deadline the child is
// killed and the result is an error of kind timeout; a stop request kills it too (kind canceled).
// A non-zero exit is an error "exit status N" (the output is then dropped by callers).
[[nodiscard]] Result<CaptureResult> runCapture(const SpawnOptions& options,
                                               std::chrono::milliseconds deadline,
                                               std::stop_token stop = {});

// Starts a program that lives on its own (a browser window, a helper that outlives us): it is not
// ended with the program, so a crash of ours never closes a player's browser. Nothing is
// captured; its standard streams go to the null device; it is never waited for and leaves no zombie.
[[nodiscard]] Result<void> spawnDetached(const SpawnOptions& options);

// Finds a program by name in the PATH (like a shell would); nullopt when absent. On Windows the
// extensions of PATHEXT are tried, except batch files (cmd.exe would re-read their arguments);
// the current folder is never searched, nor an empty entry (which a shell reads as that folder).
[[nodiscard]] std::optional<std::filesystem::path> findInPath(const std::string& name);

// A tool of the operating system ("netsh", "powershell", "reg") by its full path in the system's
// own folder, so that no program of the same name in the working folder or the PATH stands in
// for it (the program runs elevated). On Linux, where such tools live in the PATH set up by the
// system, through findInPath. nullopt when absent.
[[nodiscard]] std::optional<std::filesystem::path> systemProgram(std::string_view name);

}  // namespace tavrin::sys
