// Stops on POSIX systems: signal handlers, and the signals held back while
// the run changes what a stop acts on.
#include <signal.h>

#include "stop.h"

namespace {

// Signals that end the run as a stop: every one whose default ends the
// process and that a program may catch, but SIGPIPE and SIGXFSZ (turned into
// write failures) and the faults that only the tool's own code can cause
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT), after which
// its state is not to be trusted to tell which file to remove.
constexpr int kStopSignals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kStopSignals) sigaddset(&signals, signal_number);
#ifdef SIGRTMIN
  // The real-time signals end a process by default too.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&signals, signal_number);
  }
#endif
  return signals;
}

void HandleStop(int signal_number) {
  RunStopActions();
  // Ends the run by the same signal. The signal stays blocked until the
  // handler returns, and is delivered then; a second stop comes here too,
  // does nothing, and the first one ends the run.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t mask_before_block;
bool handlers_installed = false;

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = HandleStop;
  action.sa_mask = StopSignals();  // one stop at a time
  sigset_t signals = StopSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) != 1) continue;
    struct sigaction before;
    // Started with a signal ignored (as nohup does with SIGHUP): keep it so.
    // The stops are blocked here, so the handler cannot run in between.
    if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal_number, &before, nullptr);
    }
  }
}

}  // namespace

void BlockStops() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &mask_before_block);
  if (!handlers_installed) {
    InstallStopHandlers();
    handlers_installed = true;
  }
}

// A stop that came while they were blocked is handled here.
void LetStopsIn() { pthread_sigmask(SIG_SETMASK, &mask_before_block, nullptr); }

// Whether a stop has arrived and waits to be let in.
bool IsStopPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  const sigset_t signals = StopSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
      struct sigaction current;
      // One the tool was started with ignored is no stop.
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        return true;
      }
    }
  }
  return false;
}

int EndRunAsReaderLeft() {
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  return 1;
}

void TurnWriteSignalsIntoFailures() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}
