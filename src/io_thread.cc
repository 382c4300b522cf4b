#include "io_thread.h"

// POSIX threads, on Windows through MinGW-w64's own library (the one under
// its std::thread): std::thread and std::condition_variable would make the
// tool load the C++ library on every run, small ones included.
#include <pthread.h>

#include <cstring>

#include "system.h"

namespace {

// Everything here but the blocks' bytes is read and written only under
// `mutex`. A write block's bytes belong to the stamping loop until it is
// queued and to the thread from then until it is counted out; a read
// block's to the one that claimed it until it is read, and to the stamping
// loop from when it is taken until the next one is.
struct Ring {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;       // the thread wakes
  pthread_cond_t work_done = PTHREAD_COND_INITIALIZER;  // the stamping loop wakes
  pthread_t thread;
  bool finishing;  // nothing more will be queued or taken

  // Writing.
  ByteSink destination;
  int queued;               // blocks handed over and not yet written
  int next_to_write;        // the oldest queued block
  int filling;              // the block the stamping loop fills
  SystemError write_error;  // the first write that failed
  size_t lengths[kRingBlocks];
  alignas(kCacheLine) char blocks[kRingBlocks][kWriteBlockCapacity];

  // Reading. Held across a claim and its read, and taken before `mutex`:
  // the source is read in the order the blocks are claimed.
  pthread_mutex_t read_mutex = PTHREAD_MUTEX_INITIALIZER;
  ByteSource source;
  size_t read_size;
  bool input_over;  // a read gave the end or failed: nothing more is claimed
  int claimed;      // blocks claimed for reading and not yet taken
  int next_to_claim;
  int next_to_take;  // the oldest claimed block
  int taken;         // the block the stamping loop reads from, or -1
  bool read_done[kReadRingBlocks];
  size_t counts[kReadRingBlocks];
  SystemError read_errors[kReadRingBlocks];
  // Room for a tail of the block before, then the bytes read.
  alignas(kCacheLine) char read_blocks[kReadRingBlocks][kReadHeadroom + kReadBlockSize];
};

Ring ring;

// Under `mutex`: whether a block is free to be read into.
bool CanClaimBlock() {
  return !ring.finishing && !ring.input_over &&
         ring.claimed + (ring.taken >= 0 ? 1 : 0) < kReadRingBlocks;
}

// Reads the source's next bytes into the next free block, on whichever
// thread finds it free first: the I/O thread reads ahead when it has
// nothing to write, and the stamping loop reads for itself when the block
// it needs is not claimed yet. So the reads go to the thread with time to
// spare, whichever it is on a given machine and run. Called and returns
// with `mutex` held; false when no block was free.
bool ReadNextBlock() {
  pthread_mutex_unlock(&ring.mutex);
  pthread_mutex_lock(&ring.read_mutex);
  pthread_mutex_lock(&ring.mutex);
  if (!CanClaimBlock()) {
    pthread_mutex_unlock(&ring.read_mutex);
    return false;
  }
  const int index = ring.next_to_claim;
  ring.next_to_claim = (index + 1) % kReadRingBlocks;
  ++ring.claimed;
  ring.read_done[index] = false;
  pthread_mutex_unlock(&ring.mutex);
  size_t count;
  const SystemError error = ring.source.read(ring.source, ring.read_blocks[index] + kReadHeadroom,
                                             ring.read_size, &count);
  pthread_mutex_lock(&ring.mutex);
  pthread_mutex_unlock(&ring.read_mutex);
  ring.counts[index] = count;
  ring.read_errors[index] = error;
  ring.read_done[index] = true;
  if (Failed(error) || count == 0) ring.input_over = true;
  pthread_cond_signal(&ring.work_done);
  return true;
}

// Writes what is queued, and when nothing is, reads ahead.
void* CopyBlocks(void*) {
  pthread_mutex_lock(&ring.mutex);
  for (;;) {
    if (ring.queued > 0) {
      const int index = ring.next_to_write;
      const bool skip = Failed(ring.write_error);  // nothing after a failed write
      pthread_mutex_unlock(&ring.mutex);
      const SystemError error =
          skip ? kSucceeded
               : ring.destination.write(ring.destination, ring.blocks[index], ring.lengths[index]);
      pthread_mutex_lock(&ring.mutex);
      if (Failed(error)) ring.write_error = error;
      ring.next_to_write = (index + 1) % kRingBlocks;
      --ring.queued;
      pthread_cond_signal(&ring.work_done);
    } else if (CanClaimBlock()) {
      // Whether or not the block was still free by the time the read
      // could start, all is looked at again before waiting.
      ReadNextBlock();
    } else if (ring.finishing) {
      break;
    } else {
      pthread_cond_wait(&ring.work, &ring.mutex);
    }
  }
  pthread_mutex_unlock(&ring.mutex);
  return nullptr;
}

}  // namespace

int64_t io_thread_threshold = kIoThreadThreshold;

bool IsIoThreadWorthIt(int64_t source_size) {
  return TRACESTAMP_IO_THREAD && source_size >= io_thread_threshold && CountUsableProcessors() > 1;
}

char* StartIoThread(const ByteSource& source, size_t read_size, const ByteSink& destination) {
  ring.finishing = false;
  ring.destination = destination;
  ring.queued = 0;
  ring.next_to_write = 0;
  ring.filling = 0;
  ring.write_error = kSucceeded;
  ring.source = source;
  ring.read_size = read_size;
  ring.input_over = false;
  ring.claimed = 0;
  ring.next_to_claim = 0;
  ring.next_to_take = 0;
  ring.taken = -1;
  return StartThreadWithoutSignals(&ring.thread, CopyBlocks) ? ring.blocks[0] : nullptr;
}

SystemError TakeReadBlock(const char* kept, size_t kept_length, char** text, size_t* count) {
  pthread_mutex_lock(&ring.mutex);
  while (ring.claimed == 0 || !ring.read_done[ring.next_to_take]) {
    // Nothing claimed: read it here rather than wait for the thread. (Never
    // once the input is over: the block that told so is claimed until it
    // is taken, and nothing is taken after it.)
    if (ring.claimed == 0) {
      ReadNextBlock();
    } else {
      pthread_cond_wait(&ring.work_done, &ring.mutex);
    }
  }
  const int index = ring.next_to_take;
  ring.next_to_take = (index + 1) % kReadRingBlocks;
  --ring.claimed;
  // The kept bytes may lie in the block taken before: it is given back only
  // once they are copied, and under the mutex, so that it is never claimed
  // while both are in use. A tail of at most 2 KiB.
  *text = ring.read_blocks[index] + kReadHeadroom - kept_length;
  memcpy(*text, kept, kept_length);
  ring.taken = index;
  pthread_cond_signal(&ring.work);
  *count = ring.counts[index];
  const SystemError error = ring.read_errors[index];
  pthread_mutex_unlock(&ring.mutex);
  return error;
}

char* HandOverBlock(size_t length, SystemError* error) {
  pthread_mutex_lock(&ring.mutex);
  ring.lengths[ring.filling] = length;
  ++ring.queued;
  pthread_cond_signal(&ring.work);
  // The next block is free once fewer than all are queued.
  while (ring.queued == kRingBlocks) pthread_cond_wait(&ring.work_done, &ring.mutex);
  ring.filling = (ring.filling + 1) % kRingBlocks;
  if (Failed(ring.write_error) && !Failed(*error)) *error = ring.write_error;
  pthread_mutex_unlock(&ring.mutex);
  return ring.blocks[ring.filling];
}

SystemError FinishIoThread() {
  pthread_mutex_lock(&ring.mutex);
  ring.finishing = true;
  pthread_cond_signal(&ring.work);
  pthread_mutex_unlock(&ring.mutex);
  pthread_join(ring.thread, nullptr);
  return ring.write_error;
}
