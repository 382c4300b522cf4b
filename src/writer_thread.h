// Writing the stamped copy on a second thread.
//
// On one thread the tool stayed slower than a plain copy of the same file:
// much of its time went to the kernel's work for the output (a stamped copy
// is a quarter larger than the source), while the machine's second core sat
// idle. So on large traces the stamping loop fills fixed blocks and hands
// each full one to a writer thread, which writes them out in order from a
// small ring: memory stays flat, and the stamping waits only when the ring is
// full. This file is the one place where two threads meet; everything else
// in the tool runs on the main thread and does not know about the other.
//
// A stop delivered to the writer thread is handled there as on the main
// thread (the copy is removed and the process ends), and the writer never
// opens, closes or removes a file: the main thread owns both files.
#pragma once

#include <cstddef>

#include "text_stream.h"

// Blocks of kWriteBlockCapacity bytes in the ring.
constexpr int kRingBlocks = 4;

// Below this size of source the thread costs more than it saves: measured
// against the copy, the tool on one thread is ahead at 2 MB (wall ratio 1.02
// against 1.09) and behind at 4 MB (1.17 against 1.12), and far behind above.
constexpr int64_t kThreadedWritingThreshold = 3 << 20;

// Whether writing a copy of a source of `source_size` bytes on a second
// thread would pay: a large source, and a second processor to run it on (on
// one, the two threads would only take turns).
bool IsWriterThreadWorthIt(int64_t source_size);

// Starts the writer thread on `file` and gives the first block to fill, or
// null when no thread could be started. Only one writer thread runs at a time.
char* StartWriterThread(int file);

// Queues the first `length` bytes of the block last given out, to be written
// after those queued before, and gives the next block to fill, waiting while
// every block is queued. Sets `*write_failed` once a write has failed; the
// blocks after a failed write are not written.
char* HandOverBlock(size_t length, bool* write_failed);

// Waits until every queued block is written and ends the thread. Returns
// false when any write failed.
bool FinishWriterThread();
