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

}  // namespace

ByteSource FileSource(int file) { return {ReadFromFile, SeekInFile, file, nullptr}; }

ByteSink FileSink(int file) { return {WriteToFile, file, nullptr}; }
