#include "stop_guard.h"

#include "progress.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#endif

namespace {

// The destination a stop must discard, and what to say when it cannot.
struct GuardedDestination {
  const char* path;
  Destination destination;
  const char* removal_failure;
  size_t removal_failure_length;
};

GuardedDestination guarded;

#ifdef _WIN32
// Windows runs a console control handler on a thread of its own, beside the
// stamping loop, and will not delete an open file by its name. So the handler
// empties the copy through its handle and marks the handle for deletion,
// which the system carries out when the handle closes, and ends the process
// at once, which closes it (at once: an orderly exit would wait for locks
// that the stopped threads may hold). A copy that could only be opened
// without the right to delete it (another program holds it open without
// sharing deletion) is emptied but cannot be removed, and the user is told.
// The lock makes the handler and the closing of the finished copy exclude
// each other: a handler that comes first ends the process before the close;
// one that comes second finds nothing to discard.
SRWLOCK guard_lock = SRWLOCK_INIT;
bool guarding = false;

BOOL WINAPI RemoveDestinationAndStop(DWORD) {
  AcquireSRWLockExclusive(&guard_lock);
  ClearProgressOnStop();
  if (guarding) {
    const Destination& destination = guarded.destination;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(destination.file));
    bool discarded = true;
    if (destination.regular) {
      FILE_END_OF_FILE_INFO end = {};
      discarded = SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof(end));
    }
    if (destination.owns_name) {
      FILE_DISPOSITION_INFO dispose = {TRUE};
      discarded &= SetFileInformationByHandle(handle, FileDispositionInfo, &dispose,
                                              sizeof(dispose)) != 0;
    }
    if (!discarded) {
      DWORD written;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), guarded.removal_failure,
                static_cast<DWORD>(guarded.removal_failure_length), &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  ReleaseSRWLockExclusive(&guard_lock);
  return FALSE;  // the system's own handler ends the process
}

void LockOutStops() { AcquireSRWLockExclusive(&guard_lock); }

void LetStopsIn() { ReleaseSRWLockExclusive(&guard_lock); }

bool handler_installed = false;

void StartGuarding() {
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(RemoveDestinationAndStop, TRUE);
  guarding = true;
}

void StopGuarding() { guarding = false; }

}  // namespace

void KeepRunningWhenReadersLeave() {}

int EndRunAsReaderLeft() { return 1; }

namespace {
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set and cleared only while the stop signals are blocked, so the handler
// sees either no destination or one that is open.
std::atomic<bool> guarding{false};
sigset_t mask_before_lock;

// Only what is safe in a signal handler: the path was formed long before.
void RemoveDestinationAndStop(int signal_number) {
  ClearProgressOnStop();
  if (guarding.load()) {
    const Destination& destination = guarded.destination;
    // The writer thread may be in the middle of writing the copy, or about
    // to write more: its descriptor is turned to /dev/null first, so that
    // nothing it writes lands in the copy after it has been emptied.
    bool file_closed = false;
    if (destination.regular) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      file_closed = null >= 0 && dup2(null, destination.file) >= 0;
    }
    if (!DiscardDestination(guarded.path, destination, file_closed)) {
      if (write(1, guarded.removal_failure, guarded.removal_failure_length) < 0) {
        // Nothing more can be done for a stopped run.
      }
    }
  }
  // Ends the run by the same signal, so that shells and schedulers see the
  // status they expect (130 for SIGINT, 143 for SIGTERM). The signal stays
  // blocked until the handler returns, and is delivered then.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kStopSignals) sigaddset(&signals, signal_number);
  return signals;
}

void LockOutStops() {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &mask_before_lock);
}

// A stop that came while locked out is handled here.
void LetStopsIn() { pthread_sigmask(SIG_SETMASK, &mask_before_lock, nullptr); }

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = RemoveDestinationAndStop;
  action.sa_mask = StopSignals();  // one stop at a time
  for (int signal_number : kStopSignals) {
    struct sigaction before;
    // Started with a signal ignored (as nohup does with SIGHUP): keep it so.
    // The stops are blocked here, so the handler cannot run in between.
    if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal_number, &before, nullptr);
    }
  }
  // A write past a file-size limit (ulimit -f) would otherwise end the run
  // by SIGXFSZ, leaving a copy cut short; ignored, the write fails instead
  // and the copy is discarded like any other that could not be written.
  signal(SIGXFSZ, SIG_IGN);
}

bool handlers_installed = false;

void StartGuarding() {
  if (!handlers_installed) {
    InstallStopHandlers();
    handlers_installed = true;
  }
  guarding.store(true);
}

void StopGuarding() { guarding.store(false); }

}  // namespace

void KeepRunningWhenReadersLeave() { signal(SIGPIPE, SIG_IGN); }

int EndRunAsReaderLeft() {
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  return 1;
}

namespace {
#endif

}  // namespace

OpenStatus OpenGuardedDestination(const char* path, int source, const char* removal_failure,
                                  size_t length, Destination* destination) {
  LockOutStops();
  const OpenStatus status = OpenDestinationFile(path, source, destination);
  if (status == OpenStatus::kOpened) {
    guarded = {path, *destination, removal_failure, length};
    StartGuarding();
  }
  LetStopsIn();
  return status;
}

FinishStatus FinishGuardedDestination(const Destination& destination, bool complete) {
  LockOutStops();
  FinishStatus status = FinishStatus::kKept;
  // A copy that failed is emptied through its descriptor before it is closed;
  // one whose close reports a late failure, through the spare one.
  const bool closed = complete && CloseFile(destination.file);
  if (!closed) {
    status = DiscardDestination(guarded.path, destination, /*file_closed=*/complete)
                 ? FinishStatus::kDiscarded
                 : FinishStatus::kLeftBehind;
  } else if (destination.spare >= 0) {
    CloseFile(destination.spare);
  }
  StopGuarding();
  LetStopsIn();
  return status;
}
