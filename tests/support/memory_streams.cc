/*
 * Lets byte streams run over strings in memory by passing the caller's struct through `state`,
 * which the callbacks cast back. The struct must therefore outlive the stream, and a test can read
 * its bytes, position or write count afterwards.
 */
#include "memory_streams.h"

#include <algorithm>
#include <cstring>

namespace {

SystemError ReadMemory(const ByteSource& source, char* into, size_t capacity, size_t* count) {
  MemorySource* const memory = static_cast<MemorySource*>(source.state);
  *count = 0;
  // Tested before the end of the bytes: with ten bytes and `fail_from` 10, a reader gets all ten
  // and then the failure, not an end of file.
  if (memory->position >= memory->fail_from) return memory->failure;
  // A read stops short of the failure, and the next one meets it.
  const size_t end = std::min(memory->bytes.size(), memory->fail_from);
  *count = std::min({capacity, memory->most_per_read, end - std::min(memory->position, end)});
  memcpy(into, memory->bytes.data() + memory->position, *count);
  memory->position += *count;
  return kSucceeded;
}

SystemError SeekMemory(const ByteSource& source, int64_t offset) {
  static_cast<MemorySource*>(source.state)->position = static_cast<size_t>(offset);
  return kSucceeded;
}

SystemError WriteMemory(const ByteSink& sink, const char* data, size_t length) {
  MemorySink* const memory = static_cast<MemorySink*>(sink.state);
  // Failed writes are counted too, so with `fail_from` 2 the third write fails and so does each
  // later one.
  if (memory->writes++ >= memory->fail_from) return memory->failure;
  memory->bytes.append(data, length);
  return kSucceeded;
}

}  // namespace

ByteSource SourceOf(MemorySource* memory) { return {ReadMemory, SeekMemory, -1, memory}; }

ByteSink SinkOf(MemorySink* memory) { return {WriteMemory, -1, memory}; }
