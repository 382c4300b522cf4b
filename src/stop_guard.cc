#include "stop_guard.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <atomic>
#endif

namespace {

#ifdef _WIN32
// Windows runs a console control handler on a thread of its own, beside the
// stamping loop, and will not delete an open file by its name. So the handler
// marks the open handle for deletion, which the system carries out when the
// handle closes, and ends the process at once, which closes it (at once: an
// orderly exit would wait for locks that the stopped threads may hold). A copy
// that could only be opened without the right to delete it (another program
// holds it open without sharing deletion) cannot be removed this way, nor by
// name. The lock makes the handler and the closing of the finished copy
// exclude each other: a handler that comes first ends the process before the
// close; one that comes second finds nothing to remove.
SRWLOCK guard_lock = SRWLOCK_INIT;
const char* guarded_path = nullptr;
HANDLE guarded_handle = nullptr;

BOOL WINAPI RemoveDestinationAndStop(DWORD) {
  AcquireSRWLockExclusive(&guard_lock);
  if (guarded_handle != nullptr) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(guarded_handle, FileDispositionInfo, &dispose, sizeof(dispose));
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  ReleaseSRWLockExclusive(&guard_lock);
  return FALSE;  // the system's own handler ends the process
}

void LockOutStops() { AcquireSRWLockExclusive(&guard_lock); }

void LetStopsIn() { ReleaseSRWLockExclusive(&guard_lock); }

bool handler_installed = false;

void GuardDestination(const char* path, int file) {
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(RemoveDestinationAndStop, TRUE);
  guarded_path = path;
  guarded_handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

const char* ReleaseDestination() {
  guarded_handle = nullptr;
  const char* const path = guarded_path;
  guarded_path = nullptr;
  return path;
}
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set and cleared only while the stop signals are blocked, so the handler
// sees either no destination or one that is open.
std::atomic<const char*> guarded_path{nullptr};
sigset_t mask_before_lock;

// Only what is safe in a signal handler: the path was formed long before.
void RemoveDestinationAndStop(int signal_number) {
  const char* const path = guarded_path.load();
  if (path != nullptr) unlink(path);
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
}

bool handlers_installed = false;

void GuardDestination(const char* path, int) {
  if (!handlers_installed) {
    InstallStopHandlers();
    handlers_installed = true;
  }
  guarded_path.store(path);
}

const char* ReleaseDestination() { return guarded_path.exchange(nullptr); }
#endif

}  // namespace

OpenStatus OpenGuardedDestination(const char* path, int source, int* file) {
  LockOutStops();
  const OpenStatus status = OpenDestinationFile(path, source, file);
  if (status == OpenStatus::kOpened) GuardDestination(path, *file);
  LetStopsIn();
  return status;
}

bool FinishGuardedDestination(int file, bool complete) {
  LockOutStops();
  const bool kept = CloseFile(file) && complete;
  const char* const path = ReleaseDestination();
  if (!kept) RemoveFile(path);
  LetStopsIn();
  return kept;
}
