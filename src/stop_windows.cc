// Stops on Windows: a console control handler, which runs on a thread of
// the system's own, and a lock that holds it back while the run changes
// what a stop acts on.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

#include "stop.h"

namespace {

// Held while stops are blocked; the handler takes it before it acts.
SRWLOCK stop_lock = SRWLOCK_INIT;
// Set by a stop before it waits for the lock.
std::atomic<bool> stop_requested{false};
bool handler_installed = false;

// Runs the stop actions and ends the process at once, which closes its
// handles (at once: an orderly exit would wait for locks that the stopped
// threads may hold). A later stop waits for the lock, which the first one
// keeps to the end.
BOOL WINAPI HandleStop(DWORD) {
  stop_requested.store(true);
  AcquireSRWLockExclusive(&stop_lock);
  if (RunStopActions()) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ReleaseSRWLockExclusive(&stop_lock);
  return FALSE;  // the system's own handler ends the process
}

}  // namespace

void BlockStops() {
  AcquireSRWLockExclusive(&stop_lock);
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(HandleStop, TRUE);
}

void LetStopsIn() {
  ReleaseSRWLockExclusive(&stop_lock);
  // The stop, let in, ends the process on the handler's thread.
  if (stop_requested.load()) Sleep(INFINITE);
}

bool IsStopPending() { return stop_requested.load(); }

int EndRunAsReaderLeft() { return 1; }

// Windows has no such signals: a write to a closed pipe or past a limit
// fails as it is.
void TurnWriteSignalsIntoFailures() {}
