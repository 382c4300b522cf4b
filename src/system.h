// What the tool asks of the system beyond files: processors, a steady clock
// and threads. system_posix.cc and system_windows.cc.
#pragma once

#include <pthread.h>

#include <cstdint>

// How many processors this process may run on (at least 1).
int CountUsableProcessors();

// Nanoseconds on a clock that only goes forward, from an arbitrary start;
// 0 when the clock cannot be read (the progress line then never shows).
int64_t SteadyNanoseconds();

// Starts `routine` on a new thread to which no signal is ever delivered, so
// that only the main thread handles a stop. False when no thread could be
// started.
bool StartThreadWithoutSignals(pthread_t* thread, void* (*routine)(void*));
