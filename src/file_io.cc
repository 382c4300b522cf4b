// What the file layer does the same way on every platform, over the
// primitives of file_io_posix.cc and file_io_windows.cc.
#include "file_io.h"

bool WriteFileBytes(int file, const char* data, size_t length) {
  while (length > 0) {
    const int64_t written = WriteSomeBytes(file, data, length);
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadFileBytesFully(int file, char* into, size_t length) {
  while (length > 0) {
    const int64_t count = ReadFileBytes(file, into, length);
    if (count == 0) SetLastSystemError(0);
    if (count <= 0) return false;
    into += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

bool IsSameFile(const FileFacts& first, const FileFacts& second) {
  // Only regular files are told apart: on Windows other kinds have no index.
  return first.regular && second.regular && first.device == second.device &&
         first.index == second.index;
}

bool IsSameFile(int first, int second) {
  FileFacts a, b;
  return DescribeFile(first, &a) && DescribeFile(second, &b) && IsSameFile(a, b);
}

OpenStatus OpenSourceFile(const char* path, int* file) {
  *file = OpenForReading(path);
  if (*file < 0) return OpenStatus::kFailed;
  FileFacts facts;
  const bool known = DescribeFile(*file, &facts);
  if (known && facts.regular) return OpenStatus::kOpened;
  const int error = LastSystemError();
  CloseFile(*file);
  SetLastSystemError(error);
  if (!known) return OpenStatus::kFailed;
  return facts.folder ? OpenStatus::kFolder : OpenStatus::kNotRegularFile;
}

int64_t GetFileSize(int file) {
  FileFacts facts;
  return DescribeFile(file, &facts) ? facts.size : -1;
}
