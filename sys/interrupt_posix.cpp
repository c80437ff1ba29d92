#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "sys/interrupt.hpp"

namespace tavrin::sys {

namespace {

// The self-pipe: the handler may only make async-signal-safe calls, so it writes one byte and
// the waiting task does the rest. Process-wide by nature, like the signal dispositions.
int wakePipe[2] = {-1, -1};

void onSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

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
  // Child processes start with default dispositions again (exec resets handled signals), but an
  // ignored SIGPIPE would be inherited, so it is not ignored: sockets use MSG_NOSIGNAL and pipes
  // to children are read, never written.
}

bool waitForInterrupt(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waiting{.fd = wakePipe[0], .events = POLLIN, .revents = 0};
    int ready = ::poll(&waiting, 1, 200);  // short, so a stop request is seen promptly
    if (ready > 0) {
      char byte;
      if (::read(wakePipe[0], &byte, 1) == 1) return true;
    }
  }
  return false;
}

}  // namespace tavrin::sys
