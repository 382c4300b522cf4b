#include "writer_thread.h"

// POSIX threads, on Windows through MinGW-w64's own library (the one under
// its std::thread): std::thread and std::condition_variable would make the
// tool load the C++ library on every run, small ones included.
#include <pthread.h>

#include <cstring>

#include "file_io.h"
#include "system.h"

namespace {

// Everything here but the blocks' bytes is read and written only under the
// mutex; a block's bytes belong to the stamping loop until it is queued and
// to the writer from then until it is counted out.
struct Ring {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t block_queued = PTHREAD_COND_INITIALIZER;  // or finishing: the writer wakes
  pthread_cond_t block_written = PTHREAD_COND_INITIALIZER;  // the stamping loop wakes
  pthread_t writer;
  int queued;         // blocks handed over and not yet written
  int next_to_write;  // the oldest queued block
  int filling;        // the block the stamping loop fills
  bool finishing;     // nothing more will be queued
  bool write_failed;
  int file;
  size_t lengths[kRingBlocks];
  char blocks[kRingBlocks][kWriteBlockCapacity];
};

Ring ring;

void* WriteQueuedBlocks(void*) {
  pthread_mutex_lock(&ring.mutex);
  for (;;) {
    while (ring.queued == 0 && !ring.finishing) pthread_cond_wait(&ring.block_queued, &ring.mutex);
    if (ring.queued == 0) break;
    const int index = ring.next_to_write;
    const bool skip = ring.write_failed;  // nothing after a failed write
    pthread_mutex_unlock(&ring.mutex);
    const bool written = skip || WriteFileBytes(ring.file, ring.blocks[index], ring.lengths[index]);
    pthread_mutex_lock(&ring.mutex);
    if (!written) ring.write_failed = true;
    ring.next_to_write = (index + 1) % kRingBlocks;
    --ring.queued;
    pthread_cond_signal(&ring.block_written);
  }
  pthread_mutex_unlock(&ring.mutex);
  return nullptr;
}

}  // namespace

int64_t writer_thread_threshold = kThreadedWritingThreshold;

bool IsWriterThreadWorthIt(int64_t source_size) {
  return TRACESTAMP_WRITER_THREAD && source_size >= writer_thread_threshold &&
         CountUsableProcessors() > 1;
}

bool StartWriterThread(int file) {
  ring.queued = 0;
  ring.next_to_write = 0;
  ring.filling = 0;
  ring.finishing = false;
  ring.write_failed = false;
  ring.file = file;
  return StartThreadWithoutSignals(&ring.writer, WriteQueuedBlocks);
}

void HandOverBlock(const char* data, size_t length, bool* write_failed) {
  // The block being filled is the stamping loop's until it is queued, and
  // `filling` changes only on this thread: no lock is needed for the copy.
  memcpy(ring.blocks[ring.filling], data, length);
  pthread_mutex_lock(&ring.mutex);
  ring.lengths[ring.filling] = length;
  ++ring.queued;
  pthread_cond_signal(&ring.block_queued);
  // The next block is free once fewer than all are queued.
  while (ring.queued == kRingBlocks) pthread_cond_wait(&ring.block_written, &ring.mutex);
  ring.filling = (ring.filling + 1) % kRingBlocks;
  if (ring.write_failed) *write_failed = true;
  pthread_mutex_unlock(&ring.mutex);
}

bool FinishWriterThread() {
  pthread_mutex_lock(&ring.mutex);
  ring.finishing = true;
  pthread_cond_signal(&ring.block_queued);
  pthread_mutex_unlock(&ring.mutex);
  pthread_join(ring.writer, nullptr);
  return !ring.write_failed;
}
