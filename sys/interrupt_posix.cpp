#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "sys/fd_posix.hpp"
#include "sys/interrupt.hpp"
#include "sys/interrupt_posix.hpp"
#include "sys/process.hpp"

namespace tavrin::sys {

namespace {

// The self-pipe: the handler may only make async-signal-safe calls, so it writes the signal's
// number as one byte and the waiting task does the rest. Process-wide by nature, like the signal
// dispositions.
int wakePipe[2] = {-1, -1};

void onSignal(int number) {
  int saved = errno;
  char byte = static_cast<char>(number);
  [[maybe_unused]] auto ignored = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

// The next signal the handler has seen, without waiting.
std::optional<int> takeInterrupt() {
  char byte;
  if (wakePipe[0] < 0 || ::read(wakePipe[0], &byte, 1) != 1) return std::nullopt;
  return static_cast<unsigned char>(byte);
}

// The same signal to the child. Through its pidfd where there is one: it names this child even
// should its pid be reused.
void passOn(int pidFd, const Process& child, int number) {
  if (pidFd >= 0 && ::syscall(SYS_pidfd_send_signal, pidFd, number, nullptr, 0) == 0) return;
  if (pidFd >= 0 && errno != ENOSYS) return;
  ::kill(child.pid(), number);
}

bool hasEnded(const Process& child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

}  // namespace

void ignoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void captureInterrupts() {
  if (wakePipe[0] >= 0) return;
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Children start with default dispositions (the process layer resets them before exec).
}

bool waitForInterrupt(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waiting{.fd = wakePipe[0], .events = POLLIN, .revents = 0};
    int ready = ::poll(&waiting, 1, 200);  // short, so a stop request is seen promptly
    if (ready > 0 && takeInterrupt()) return true;
  }
  return false;
}

namespace posix {

Result<void> waitPassingOnInterrupts(Process& child) {
  captureInterrupts();
  // Readable once the child has ended; it is not reaped before wait() below, so its pid stays
  // its own meanwhile. Without a pidfd (old kernels) the loop looks every few milliseconds.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  for (;;) {
    pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {ended.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, ended.valid() ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    while (auto number = takeInterrupt()) passOn(ended.get(), child, *number);
    if (ended.valid() ? fds[1].revents != 0 : hasEnded(child)) break;
  }
  return child.wait();
}

}  // namespace posix
}  // namespace tavrin::sys
