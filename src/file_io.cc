// What the file layer does the same way on every platform, over the
// primitives of file_io_posix.cc and file_io_windows.cc.
#include "file_io.h"

SystemError WriteFileBytes(int file, const char* data, size_t length) {
  while (length > 0) {
    size_t written;
    const SystemError error = WriteSomeBytes(file, data, length, &written);
    if (Failed(error)) return error;
    data += written;
    length -= written;
  }
  return kSucceeded;
}

SystemError CopyFileThroughBuffer(int from, int64_t offset, int to, char* buffer, size_t capacity) {
  SystemError error = SeekFile(from, offset);
  for (size_t count = 1; !Failed(error) && count > 0;) {
    error = ReadFileBytes(from, buffer, capacity, &count);
    if (!Failed(error)) error = WriteFileBytes(to, buffer, count);
  }
  return error;
}

bool IsSameFile(const FileFacts& first, const FileFacts& second) {
  // Only regular files are told apart: on Windows other kinds have no index.
  return first.regular && second.regular && first.device == second.device &&
         first.index == second.index;
}

bool IsSameFile(int first, int second) {
  FileFacts a, b;
  return !Failed(DescribeFile(first, &a)) && !Failed(DescribeFile(second, &b)) && IsSameFile(a, b);
}

SourceOpening OpenSourceFile(const char* path, int* file) {
  const SystemError opened = OpenForReading(path, file);
  if (Failed(opened)) return {SourceStatus::kFailed, opened};
  FileFacts facts;
  const SystemError described = DescribeFile(*file, &facts);
  if (!Failed(described) && facts.regular) return {SourceStatus::kOpened, kSucceeded};
  // Only read: nothing of it can be lost.
  IgnoreFailure(CloseFile(*file));
  *file = -1;
  if (Failed(described)) return {SourceStatus::kFailed, described};
  return {facts.folder ? SourceStatus::kFolder : SourceStatus::kNotRegularFile, kSucceeded};
}
