// Stops: what ends a run from outside. On POSIX systems every signal whose
// default ends the process and that a program may catch, but SIGPIPE and
// SIGXFSZ (turned into write failures) and the faults that only the tool's
// own code can cause; on Windows Ctrl+C, Ctrl+Break, closing the console,
// log-off and shut-down. The first stop runs the stop actions, the one
// registered last first, and then ends the run as the stop would have
// without us: by the same signal, so that shells and schedulers see the
// status they expect (130 for SIGINT, 143 for SIGTERM), or with
// STATUS_CONTROL_C_EXIT. Later stops do nothing more. A signal the tool was
// started with ignored stays ignored.
#pragma once

// Something a stop does before the run ends, such as discarding an
// unfinished copy: safe in a signal handler, as it may run in one, or on a
// thread of the system's own while the run's threads go on.
using StopAction = void (*)();

// Adds `action` to those a stop runs, unless it is there already; at most
// four in all. Safe whether stops are blocked or not: a stop sees the
// action whole or not at all.
void RegisterStopAction(StopAction action);

// Holds stops back until LetStopsIn, so that a stop sees the state the run
// is in before or after what happens in between, never halfway. The first
// call installs the handlers. Calls do not nest.
void BlockStops();

// Lets stops in again. A stop that arrived while they were held is handled
// now, and ends the run: this does not return then.
void LetStopsIn();

// While stops are held: whether one has arrived and waits to be let in.
bool IsStopPending();

// Ends the run as a reader that leaves early ends cat, quietly: by SIGPIPE
// on POSIX systems, so that the shell sees what it expects. Returns 1 where
// there is no such signal (Windows), or should the signal not end it.
int EndRunAsReaderLeft();

// From now on a write to a pipe with no reader fails (EPIPE) rather than
// ending the run, and so does one past a file-size limit (EFBIG, not
// SIGXFSZ): each becomes a failure that is reported like any other.
void TurnWriteSignalsIntoFailures();

// For the platform's handler: runs the stop actions, the first time only,
// and tells whether this was the first time.
bool RunStopActions();
