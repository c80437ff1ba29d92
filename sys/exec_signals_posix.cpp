#include <signal.h>

#include "sys/exec_signals_posix.hpp"

namespace tavrin::sys::posix {

void defaultSignalsThenUnblock() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct sigaction current {};
    // The C library refuses the signals it keeps for itself (thread cancellation, set*id); the
    // child's own C library installs its handlers for those when it needs them.
    if (sigaction(number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) sigaction(number, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tavrin::sys::posix
