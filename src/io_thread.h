// Reading the source and writing the stamped copy on a second thread, the
// I/O thread.
//
// Much of a large run's time goes to the kernel's work for the output (a
// stamped copy is a quarter larger than the source), and on one thread the
// machine's second processor would sit idle. So on large traces a second
// thread writes the copy: the stamping loop fills the blocks of a small
// ring in place and hands each full one over, and the thread writes them
// out in order. Memory stays flat, and the stamping waits only when every
// block is queued.
//
// The reads go to whichever thread has time for them: with all of them on
// either thread, that thread had the most to do and the other waited. So
// blocks of the source are read into a ring of their own, in the file's
// order, by the thread when it has nothing to write and by the stamping
// loop when the block it needs is not being read yet.
//
// A ring block's cache lines were last read by the thread's kernel, on the
// other processor, and each store of the stamping loop would have to win
// its line back; copying a block filled elsewhere into the ring whole would
// cost a copy of the output. The loop asks for each line with the intent to
// write it a kilobyte ahead of its stores (stamp.cc), so the lines are its
// own by the time it writes them and nothing is copied twice.
//
// (bench/README.md gives the measurements behind each of these choices.)
//
// This file is the one place where two threads meet; everything else in the
// tool runs on the main thread and does not know about the other. No signal
// is delivered to the second thread, so a stop is handled on the main thread
// alone, and the thread never opens, closes or removes a file: the main
// thread owns both files, and closes them only after FinishIoThread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_sizes.h"
#include "byte_stream.h"

// Blocks of kWriteBlockCapacity bytes in the write ring, and of
// kReadBlockSize bytes (after room for the tail of the block before) in the
// read ring: one being read from, one being read into and one waiting.
constexpr int kRingBlocks = 4;
constexpr int kReadRingBlocks = 3;

// Below this size of source the thread costs more than it saves (the
// benchmark's README gives the figures).
constexpr int64_t kIoThreadThreshold = 24 << 20;

// The size of source from which the thread is used: kIoThreadThreshold,
// but lower in the build of the tool that tests run two-thread cases with
// (tests/small_threshold_main.cc), so that a trace of a few MB does.
extern int64_t io_thread_threshold;

// Whether reading and writing for a source of `source_size` bytes on a second thread would
// pay: a large source, and a second processor to run it on (on one, the two
// threads would only take turns).
bool IsIoThreadWorthIt(int64_t source_size);

// Starts the thread: it writes to `destination`, and helps read `source`
// from its current position, in reads of `read_size` bytes (at most
// kReadBlockSize). Returns the first ring block to fill, of
// kWriteBlockCapacity bytes, or null when no thread could be started. Only
// one runs at a time.
char* StartIoThread(const ByteSource& source, size_t read_size, const ByteSink& destination);

// Takes the source's next block, reading it here when the thread is not
// already doing so, copies the `kept_length` bytes at `kept` (at most
// kMaxPieceLength, the unread tail of the block before) just before its
// bytes, and gives the block before back. Sets `*text` to the start of the
// kept bytes, which the block's bytes follow, and `*count` to the number
// of bytes read into the block: 0 at the end of the input. Gives the
// read's failure; nothing is read after a failure or the end, and nothing
// may be taken after either.
SystemError TakeReadBlock(const char* kept, size_t kept_length, char** text, size_t* count);

// Queues the `length` bytes filled in the block last returned, to be
// written after those queued before, and returns the next block to fill,
// waiting while every block is queued. Once a write has failed, sets
// `*error` to its failure, if it holds none yet; the blocks after a failed
// write are not written.
char* HandOverBlock(size_t length, SystemError* error);

// Waits until every queued block is written, stops the reading, and ends the
// thread. Gives the failure of the first write that failed.
SystemError FinishIoThread();
