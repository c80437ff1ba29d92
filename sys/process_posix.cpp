#include "sys/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "sys/exec_signals_posix.hpp"
#include "sys/fd_posix.hpp"
#include "sys/process_parts.hpp"
#include "sys/trusted_folder_posix.hpp"
#include "sys/user_account.hpp"

namespace tavrin::sys {
namespace {

using posix::errnoText;
using posix::UniqueFd;

constexpr std::size_t kReadChunk = 64 * 1024;

Error systemError(int error, std::string detail) {
  return Error::of(ErrorKind::other, errnoText(error), std::move(detail));
}

// The child's standard streams 0..2 are set up with dup2, so none of our descriptors may sit there:
// a pipe that landed on 0 would be overwritten by the null device before it is duplicated.
UniqueFd aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return UniqueFd(fd);
  UniqueFd low(fd);
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError(errno, "pipe"));
  Pipe pipe{aboveStdio(fds[0]), aboveStdio(fds[1])};
  if (!pipe.read.valid() || !pipe.write.valid()) return std::unexpected(systemError(errno, "pipe"));
  return pipe;
}

// Everything the child needs, prepared before fork: between fork and exec only async-signal-safe
// calls are allowed, since another thread may have held the allocator's lock at the fork.
struct ExecPlan {
  std::string program;
  std::string workingDir;
  std::vector<std::string> argStorage;
  std::vector<std::string> envStorage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int stdinFd = -1;   // -1: keep ours
  int stdoutFd = -1;
  int stderrFd = -1;
  int errorFd = -1;  // receives errno when the program cannot be started
  posix::CheckedProgram checked;  // a trusted start: the program and folder as checked
  bool intoCheckedFolder = false;  // the working folder is the checked folder
  bool newSession = false;  // otherwise, if ownGroup, a new process group, so kill() reaches it
  bool ownGroup = true;
  bool dieWithUs = false;   // the kernel kills the child when this process ends, however it ends
  pid_t parent = 0;         // our pid, to catch a parent that died before the child could ask
  int maxFd = 1024;
  struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  std::optional<User> user;  // the account the child becomes before exec
};

[[noreturn]] void failChild(int errorFd, int error) {
  [[maybe_unused]] auto written = ::write(errorFd, &error, sizeof error);
  ::_exit(127);
}

void placeAt(int fd, int target) {
  if (fd < 0) return;
  // dup2 onto itself keeps the close-on-exec flag, so that case is cleared by hand.
  if (fd == target) {
    ::fcntl(target, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Groups first, then the group, then the user: once the user id is dropped, the rest cannot be
// changed any more. Only system calls, safe between fork and exec.
void becomeUser(const ExecPlan::User& user, int errorFd) {
  if (::setgroups(user.groups.size(), user.groups.data()) != 0) failChild(errorFd, errno);
  if (::setgid(user.gid) != 0) failChild(errorFd, errno);
  if (::setuid(user.uid) != 0) failChild(errorFd, errno);
}

[[noreturn]] void runChild(const ExecPlan& plan) {
  if (plan.dieWithUs) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // We may have died between fork and prctl: then nobody would ever send the signal.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  if (plan.newSession) {
    ::setsid();
  } else if (plan.ownGroup) {
    ::setpgid(0, 0);
  }
  // The program ignores SIGPIPE and our threads block signals; both would pass through exec.
  posix::defaultSignalsThenUnblock();

  placeAt(plan.stdinFd, 0);
  placeAt(plan.stdoutFd, 1);
  placeAt(plan.stderrFd, 2);
  if (plan.user) becomeUser(*plan.user, plan.errorFd);
  if (plan.intoCheckedFolder) {
    if (::fchdir(plan.checked.folder.get()) != 0) failChild(plan.errorFd, errno);
  } else if (!plan.workingDir.empty() && ::chdir(plan.workingDir.c_str()) != 0) {
    failChild(plan.errorFd, errno);
  }
  // Descriptors opened by other code without O_CLOEXEC (libraries do that) must not leak into the
  // child; the error pipe is closed by the same mark when exec succeeds.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (plan.checked.file.valid()) {
    // The very file that was checked, whatever its name points to by now. A raw system call:
    // async-signal-safe, and older C libraries have no wrapper.
    ::syscall(SYS_execveat, plan.checked.file.get(), "", plan.argv.data(), plan.envp.data(),
              AT_EMPTY_PATH);
  } else {
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  }
  failChild(plan.errorFd, errno);
}

std::vector<std::string> buildEnvironment(const SpawnOptions& options) {
  std::vector<std::string_view> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    inherited.emplace_back(*entry);
  }
  return process_parts::childEnvironment<char>(
      inherited, options.extraEnv, options.dropInheritedEnv,
      [](std::string_view a, std::string_view b) { return a == b; });
}

std::vector<char*> pointersTo(std::vector<std::string>& storage) {
  std::vector<char*> pointers;
  for (auto& text : storage) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<std::filesystem::path> resolveProgram(const std::filesystem::path& program) {
  if (!program.has_parent_path()) {
    if (auto found = findInPath(program.string())) return *found;
    return std::unexpected(systemError(ENOENT, "start " + program.string()));
  }
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(program, ignored);
  return absolute.empty() ? program : absolute;
}

Result<ExecPlan> makePlan(const SpawnOptions& options) {
  if (auto checked = process_parts::checkOptions(options); !checked) {
    return std::unexpected(checked.error());
  }
  auto program = resolveProgram(options.program);
  if (!program) return std::unexpected(program.error());
  ExecPlan plan;
  plan.program = program->string();
  plan.workingDir = options.workingDir.string();
  if (options.trustedProgram) {
    auto checked = posix::openTrustedProgram(*program);
    if (!checked) return std::unexpected(checked.error());
    plan.checked = std::move(*checked);
    // The checked folder itself rather than whatever its name leads to by the time the child runs.
    std::error_code ignored;
    plan.intoCheckedFolder = !options.workingDir.empty() &&
                             std::filesystem::absolute(options.workingDir, ignored).lexically_normal() ==
                                 program->parent_path().lexically_normal();
  }
  plan.argStorage.push_back(options.program.string());
  plan.argStorage.insert(plan.argStorage.end(), options.args.begin(), options.args.end());
  plan.envStorage = buildEnvironment(options);
  plan.argv = pointersTo(plan.argStorage);
  plan.envp = pointersTo(plan.envStorage);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    plan.maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  }
  return plan;
}

// The read end of a pipe that already holds all of the text, its write end closed; an invalid
// descriptor for no text. The text fits the pipe (checkOptions), so nothing waits for the child
// to read it.
Result<UniqueFd> inputPipe(const std::string& text) {
  if (text.empty()) return UniqueFd();
  auto pipe = makePipe();
  if (!pipe) return std::unexpected(pipe.error());
  ::fcntl(pipe->write.get(), F_SETFL, O_NONBLOCK);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(pipe->write.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(systemError(errno, "standard input"));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::move(pipe->read);
}

Result<UniqueFd> openNullDevice() {
  UniqueFd fd = aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(systemError(errno, "open /dev/null"));
  return fd;
}

// Reads the errno a failed child sends, or nothing once exec closed the pipe.
std::optional<int> readStartError(const UniqueFd& errorPipe) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) return error;
  return std::nullopt;
}

// The parent-death signal is sent when the *thread* that forked the child ends, not the process.
// Cores are started from short-lived tasks, so every such child is forked here, on one thread
// that lives as long as the program. Process-wide by nature, like the children it starts.
class ForkThread {
 public:
  static ForkThread& instance() {
    // Never destroyed: the thread must outlive every static destructor that may still start or
    // stop children.
    static ForkThread* const forker = new ForkThread;
    return *forker;
  }

  // The child's pid, or the errno of a failed fork.
  Result<pid_t> fork(const ExecPlan& plan) {
    std::lock_guard oneAtATime(callers_);
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread(&ForkThread::loop, this).detach();
      } catch (const std::system_error& error) {
        return std::unexpected(systemError(error.code().value(), "fork thread"));
      }
      started_ = true;
    }
    request_ = &plan;
    answered_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    if (pid_ < 0) return std::unexpected(systemError(error_, "fork"));
    return pid_;
  }

 private:
  void loop() {
    // Signals are for the program's own threads; children reset their mask anyway.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return request_ != nullptr; });
      pid_t pid = ::fork();
      if (pid == 0) runChild(*request_);
      pid_ = pid;
      error_ = errno;
      request_ = nullptr;
      answered_ = true;
      changed_.notify_all();
    }
  }

  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  const ExecPlan* request_ = nullptr;
  bool answered_ = false;
  pid_t pid_ = -1;
  int error_ = 0;
};

// Blocks every signal on the calling thread for its lifetime.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};

void reapNow(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

struct Started {
  pid_t pid;
  UniqueFd output;  // invalid unless captured
};

Result<Started> startChild(const SpawnOptions& options) {
  auto plan = makePlan(options);
  if (!plan) return std::unexpected(plan.error());
  auto null = openNullDevice();
  if (!null) return std::unexpected(null.error());
  auto errorPipe = makePipe();
  if (!errorPipe) return std::unexpected(errorPipe.error());
  std::optional<Pipe> output;
  if (options.captureOutput) {
    auto made = makePipe();
    if (!made) return std::unexpected(made.error());
    output = std::move(*made);
  }
  auto input = inputPipe(options.standardInput);
  if (!input) return std::unexpected(input.error());
  plan->stdinFd = input->valid() ? input->get() : null->get();
  if (output) {
    plan->stdoutFd = plan->stderrFd = output->write.get();
  } else if (options.discardOutput) {
    plan->stdoutFd = plan->stderrFd = null->get();
  }
  plan->errorFd = errorPipe->write.get();
  plan->dieWithUs = true;
  plan->parent = ::getpid();
  plan->ownGroup = options.ownProcessGroup;

  auto forked = ForkThread::instance().fork(*plan);
  if (!forked) return std::unexpected(forked.error());
  const pid_t pid = *forked;

  // Also set here, so the group exists even before the child has run a single instruction.
  if (plan->ownGroup) ::setpgid(pid, pid);
  errorPipe->write.reset();
  if (output) output->write.reset();
  if (auto error = readStartError(errorPipe->read)) {
    reapNow(pid);
    return std::unexpected(systemError(*error, "start " + options.program.string()));
  }
  return Started{pid, output ? std::move(output->read) : UniqueFd()};
}

Error exitError(std::optional<int> status) {
  if (!status) return Error::of(ErrorKind::other, "exit status unknown", "the child was reaped elsewhere");
  if (WIFEXITED(*status)) return process_parts::exitStatusError(WEXITSTATUS(*status));
  int signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  switch (signal) {
    case SIGKILL:
      return process_parts::killedError();
    case SIGTERM:
      return Error::of(ErrorKind::other, "signal: terminated");
    default:
      return Error::of(ErrorKind::other, "signal " + std::to_string(signal));
  }
}

// One started child and its reaping. kill() and wait() may run on different threads. The child is
// first waited for without being reaped (WNOWAIT): while it is a zombie its pid cannot be given to
// another process, and reaping then happens under the lock that kill() takes, so kill() can never
// signal a recycled pid. Only one thread waits in the kernel; others wait for its verdict.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    (void)wait();
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  void kill() { signal(SIGKILL); }
  // Once only, to the group (or the child alone when its group is gone): a second SIGINT may
  // arrive after the child has restored default handling for its shutdown and end it abruptly.
  void interrupt() {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    if (::kill(-pid_, SIGINT) != 0) ::kill(pid_, SIGINT);
  }

  void signal(int number) {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    // The group takes grandchildren along; the pid itself covers a child that left its group.
    ::kill(-pid_, number);
    ::kill(pid_, number);
  }

  Result<void> wait() {
    std::unique_lock lock(mutex_);
    if (reaped_ || waiting_) {
      reapedChanged_.wait(lock, [&] { return reaped_; });
    } else {
      waiting_ = true;
      lock.unlock();
      siginfo_t info{};
      int rc;
      do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      } while (rc != 0 && errno == EINTR);
      lock.lock();
      int status = 0;
      if (rc == 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      reaped_ = true;
      waiting_ = false;
      reapedChanged_.notify_all();
    }
    if (status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0) return {};
    return std::unexpected(exitError(status_));
  }

  // For a single owner thread only (runCapture), which is also the only one that reaps.
  [[nodiscard]] bool hasExited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable reapedChanged_;
  bool reaped_ = false;
  bool waiting_ = false;
  std::optional<int> status_;
};

// The bytes of the output pipe as they come, for the line splitter. Owned by one reading thread.
class OutputReader {
 public:
  explicit OutputReader(UniqueFd fd) : fd_(std::move(fd)) {
    if (fd_.valid()) buffer_.resize(kReadChunk);
  }

  // The next bytes; empty at the end of the output.
  std::string_view readMore() {
    if (!fd_.valid()) return {};
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string_view(buffer_.data(), static_cast<std::size_t>(n))
                 : std::string_view();
  }

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
};

// Reads what is in the pipe now without blocking. False once the pipe reached its end.
bool drainAvailable(int fd, std::string& output) {
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
}

// A child of Process::spawn.
class SpawnedChild final : public process_parts::StartedChild {
 public:
  SpawnedChild(pid_t pid, UniqueFd output) : child_(pid), output_(std::move(output)) {}

  void kill() override { child_.kill(); }
  void interrupt() override { child_.interrupt(); }
  Result<void> wait() override { return child_.wait(); }
  [[nodiscard]] int pid() const override { return child_.pid(); }
  std::string_view readMore() override { return output_.readMore(); }

 private:
  Child child_;
  OutputReader output_;
};

}  // namespace

Result<std::unique_ptr<process_parts::StartedChild>> process_parts::startProcess(
    const SpawnOptions& options) {
  auto started = startChild(options);
  if (!started) return std::unexpected(started.error());
  return std::make_unique<SpawnedChild>(started->pid, std::move(started->output));
}

Result<CaptureResult> runCapture(const SpawnOptions& options, std::chrono::milliseconds deadline,
                                 std::stop_token stop) {
  process_parts::Capture capture(options, deadline, stop);
  if (stop.stop_requested()) return std::unexpected(*capture.reasonToEnd());
  auto started = startChild(capture.options());
  if (!started) return std::unexpected(started.error());
  Child child(started->pid);
  UniqueFd output = std::move(started->output);
  ::fcntl(output.get(), F_SETFL, O_NONBLOCK);
  // A pidfd wakes poll() when the child ends, even while a grandchild keeps the pipe open. Without
  // one (old kernels) the loop looks every few milliseconds instead.
  UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  posix::StopWake wake(stop);

  bool outputOpen = true;
  for (;;) {
    if (auto reason = capture.reasonToEnd()) {
      child.kill();
      (void)child.wait();
      return std::unexpected(std::move(*reason));
    }
    int timeout = static_cast<int>(capture.left().count());
    if (!exitFd.valid()) timeout = std::min(timeout, 10);
    pollfd fds[3] = {{outputOpen ? output.get() : -1, POLLIN, 0}, {wake.fd(), POLLIN, 0},
                     {exitFd.get(), POLLIN, 0}};
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return std::unexpected(systemError(errno, "poll"));
    if (stop.stop_requested()) continue;
    if (outputOpen && fds[0].revents != 0) outputOpen = drainAvailable(output.get(), capture.text);
    bool exited = exitFd.valid() ? fds[2].revents != 0 : child.hasExited();
    if (exited) break;
  }
  // Whatever the child wrote is in the pipe by now. A grandchild may hold the pipe open for as long
  // as it likes, so the end of the pipe is not waited for.
  if (outputOpen) drainAvailable(output.get(), capture.text);
  return capture.result(child.wait());
}

Result<void> spawnDetached(const SpawnOptions& options) {
  std::optional<UserAccount> user;
  SpawnOptions asUser;
  if (options.runAsUser) {
    auto account = userAccount(*options.runAsUser);
    if (!account) return std::unexpected(account.error());
    user = std::move(*account);
    asUser = options;
    // The child finds its own settings and caches, not root's.
    asUser.extraEnv.emplace_back("HOME", user->home.string());
    asUser.extraEnv.emplace_back("USER", user->name);
    asUser.extraEnv.emplace_back("LOGNAME", user->name);
  }
  auto plan = makePlan(user ? asUser : options);
  if (!plan) return std::unexpected(plan.error());
  if (user) {
    plan->user = ExecPlan::User{.uid = user->uid,
                                .gid = user->gid,
                                .groups = {user->groups.begin(), user->groups.end()}};
  }
  auto null = openNullDevice();
  if (!null) return std::unexpected(null.error());
  auto errorPipe = makePipe();
  if (!errorPipe) return std::unexpected(errorPipe.error());
  plan->stdinFd = plan->stdoutFd = plan->stderrFd = null->get();
  plan->errorFd = errorPipe->write.get();
  plan->newSession = true;

  // Double fork: the middle process ends at once and is reaped here, so the program is adopted by
  // init (or the nearest subreaper) and never becomes our zombie. Forked with every signal
  // blocked, like the children of the fork thread: until the child has reset them, a signal would
  // run one of our handlers in it.
  BlockedSignals blocked;
  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(systemError(errno, "fork"));
  if (middle == 0) {
    pid_t program = ::fork();
    if (program < 0) failChild(plan->errorFd, errno);
    if (program == 0) runChild(*plan);
    ::_exit(0);
  }
  errorPipe->write.reset();
  auto error = readStartError(errorPipe->read);
  reapNow(middle);
  if (error) return std::unexpected(systemError(*error, "start " + options.program.string()));
  return {};
}

std::optional<std::filesystem::path> findInPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto isProgram = [](const std::filesystem::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    return isProgram(name) ? std::optional<std::filesystem::path>(name) : std::nullopt;
  }
  const char* variable = std::getenv("PATH");
  std::string_view dirs = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    // A shell reads an empty entry as the current folder, which is anybody's folder to a program
    // that runs as root: it is never searched.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (isProgram(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> systemProgram(std::string_view name) {
  return findInPath(std::string(name));
}

}  // namespace tavrin::sys
