/*
 * Supplies the functions behind ByteSource and ByteSink for files, for a bounded part of another
 * source, and for a sink that drops its bytes. Each function is handed the struct it was called
 * through and finds its descriptor or state there. A stretch shares the whole source's position
 * and does not seek when made, so the whole must already stand at `position` before the first
 * read.
 */
#include "byte_stream.h"

#include "file_io.h"

namespace {

SystemError ReadFromFile(const ByteSource& source, char* into, size_t capacity, size_t* count) {
  return ReadFileBytes(source.file, into, capacity, count);
}

SystemError SeekInFile(const ByteSource& source, int64_t offset) {
  return SeekFile(source.file, offset);
}

SystemError WriteToFile(const ByteSink& sink, const char* data, size_t length) {
  return WriteFileBytes(sink.file, data, length);
}

SystemError ReadStretch(const ByteSource& source, char* into, size_t capacity, size_t* count) {
  SourceStretch* const stretch = static_cast<SourceStretch*>(source.state);
  const int64_t left = stretch->end - stretch->position;
  if (left <= 0) {
    *count = 0;
    return kSucceeded;
  }
  // Asks for no more than is left: at position 100 with end 130, a capacity of 64 becomes 30.
  if (static_cast<uint64_t>(left) < capacity) capacity = static_cast<size_t>(left);
  const SystemError error = stretch->whole.read(stretch->whole, into, capacity, count);
  stretch->position += static_cast<int64_t>(*count);
  return error;
}

SystemError SeekStretch(const ByteSource& source, int64_t offset) {
  SourceStretch* const stretch = static_cast<SourceStretch*>(source.state);
  const SystemError error = stretch->whole.seek(stretch->whole, offset);
  // A failed seek leaves the count of what is left as it was.
  if (!Failed(error)) stretch->position = offset;
  return error;
}

SystemError Discard(const ByteSink&, const char*, size_t) { return kSucceeded; }

}  // namespace

ByteSink DiscardingSink() { return {Discard, -1, nullptr}; }

ByteSource StretchSource(SourceStretch* stretch) {
  return {ReadStretch, SeekStretch, stretch->whole.file, stretch};
}

ByteSource FileSource(int file) { return {ReadFromFile, SeekInFile, file, nullptr}; }

ByteSink FileSink(int file) { return {WriteToFile, file, nullptr}; }
