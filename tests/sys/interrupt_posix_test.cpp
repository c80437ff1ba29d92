// Signals on POSIX: what the program does with SIGPIPE, what its children inherit, and how a
// child standing in for the program in the terminal (pkexec) hears the interrupts meant for us.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "sys/exec_signals_posix.hpp"
#include "sys/interrupt.hpp"
#include "sys/interrupt_posix.hpp"
#include "sys/process.hpp"
#include "tests/support/child_program.hpp"

namespace tavrin::sys {
namespace {

// The statements run in a child process of their own (a death test), since they change the
// process-wide signal dispositions.
TEST(SignalsDeathTest, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto writeFromAWorker = [] {
    ignoreBrokenPipes();
    int fds[2];
    if (::pipe(fds) != 0) std::_Exit(2);
    ::close(fds[0]);
    int error = 0;
    std::thread([&] {
      if (::write(fds[1], "x", 1) < 0) error = errno;
    }).join();
    std::_Exit(error == EPIPE ? 0 : 1);
  };
  EXPECT_EXIT(writeFromAWorker(), ::testing::ExitedWithCode(0), "");
}

// A child inherits our handlers until exec. One that reached it before they were reset would run
// ours there (the interrupt handler writes to the self-pipe it shares with us, which would shut
// this program down): a signal already pending at the unblocking shows which one runs.
TEST(SignalsDeathTest, AChildUnblocksSignalsOnlyOnceOurHandlersAreGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto unblockWithPendingSignal = [] {
    struct sigaction ours {};
    ours.sa_handler = [](int) { std::_Exit(3); };
    sigemptyset(&ours.sa_mask);
    sigaction(SIGUSR1, &ours, nullptr);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    ::raise(SIGUSR1);
    posix::defaultSignalsThenUnblock();
    std::_Exit(0);
  };
  EXPECT_EXIT(unblockWithPendingSignal(), ::testing::KilledBySignal(SIGUSR1), "");
}

struct PassOnCase {
  int signal;
  const char* childEnd;
};

// The child sleeps far longer than the test may take: only the passed-on signal ends it. The
// signal is raised before the wait begins; the handler keeps it until the wait takes it.
TEST(SignalsDeathTest, AWaitPassesEachInterruptOnToTheChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PassOnCase& c :
       {PassOnCase{SIGINT, "signal 2"}, PassOnCase{SIGTERM, "signal: terminated"},
        PassOnCase{SIGHUP, "signal 1"}}) {
    auto waitWithSignal = [&c] {
      captureInterrupts();
      auto options = test::child({"sleep", "120000"});
      options.captureOutput = false;
      options.ownProcessGroup = false;
      auto child = Process::spawn(options);
      if (!child) std::_Exit(2);
      ::kill(::getpid(), c.signal);
      auto ended = posix::waitPassingOnInterrupts(*child);
      std::_Exit(!ended && ended.error().message == c.childEnd ? 0 : 1);
    };
    EXPECT_EXIT(waitWithSignal(), ::testing::ExitedWithCode(0), "") << c.signal;
  }
}

}  // namespace
}  // namespace tavrin::sys
