// Writing the stamped copy on a second thread.
//
// On one thread the tool stayed slower than a plain copy of the same file:
// much of its time went to the kernel's work for the output (a stamped copy
// is a quarter larger than the source), while the machine's second core sat
// idle. So on large traces the stamping loop fills its block and hands a
// copy of each full one to a writer thread, which writes them out in order
// from a small ring: memory stays flat, and the stamping waits only when the
// ring is full.
//
// The copy is what makes the thread pay. Filled in place, line by line, a
// ring block's cache lines had last been read by the writer's kernel on the
// other processor, and each of the loop's small stores had to win its line
// back: the threaded tool was no faster than one thread (256 MB, median
// 0.150 s against 0.159 s) and swung widely. Copied whole, the lines are
// written in full in one sweep, while the loop works in a block that stays
// in its own processor's cache (0.125 s; the copy of the file takes 0.140 s). This file is the one place where two threads meet; everything else
// in the tool runs on the main thread and does not know about the other.
//
// No signal is delivered to the writer thread, so a stop is handled on the
// main thread alone, and the writer never opens, closes or removes a file:
// the main thread owns both files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_sizes.h"

// Blocks of kWriteBlockCapacity bytes in the ring.
constexpr int kRingBlocks = 4;

// Below this size of source the thread costs more than it saves: measured
// beside the one-thread build (medians of 11 alternating rounds), the thread
// is behind at 4 MB (0.016 s against 0.013) and 16 MB (0.022 against
// 0.020), even at 24 MB (0.018 against 0.019) and ahead from 40 MB (0.025
// against 0.029 with CR LF, 0.033 against 0.038 at 64 MB).
constexpr int64_t kThreadedWritingThreshold = 24 << 20;

// The size of source from which the thread is used: kThreadedWritingThreshold,
// but lower in the build of the tool that tests run two-thread cases with
// (tests/small_threshold_main.cc), so that a trace of a few MB does.
extern int64_t writer_thread_threshold;

// Whether writing a copy of a source of `source_size` bytes on a second
// thread would pay: a large source, and a second processor to run it on (on
// one, the two threads would only take turns).
bool IsWriterThreadWorthIt(int64_t source_size);

// Starts the writer thread on `file`; false when no thread could be
// started. Only one writer thread runs at a time.
bool StartWriterThread(int file);

// Copies `length` bytes (at most kWriteBlockCapacity) into a free block of
// the ring and queues it, to be written after those queued before, waiting
// while every block is queued. Sets `*write_failed` once a write has failed;
// the blocks after a failed write are not written.
void HandOverBlock(const char* data, size_t length, bool* write_failed);

// Waits until every queued block is written and ends the thread. Returns
// false when any write failed.
bool FinishWriterThread();
