#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

// What differs between the platforms.
namespace {

#ifdef _WIN32
// Windows paths are UTF-16 and, in their plain form, at most 259 characters
// long. The tool's paths are UTF-8; each becomes the "\\?\" form of its full
// path here, which reaches the system's own limit of 32,767 characters and
// still means what the user meant: the full path is formed first, so relative
// paths, "." and "..", and forward slashes resolve as they always do.
constexpr size_t kWidePathCapacity = 32768;  // the limit and a terminator

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// False when `path` is no UTF-8 text or its long form is past the limit.
bool ToLongWidePath(const char* path, wchar_t (&long_path)[kWidePathCapacity]) {
  wchar_t given[kWidePathCapacity];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, given, kWidePathCapacity) == 0) {
    return false;
  }
  // Already a device or long path: taken exactly as given.
  if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
    wcscpy(long_path, given);
    return true;
  }
  wchar_t full[kWidePathCapacity];
  const DWORD length = GetFullPathNameW(given, kWidePathCapacity, full, nullptr);
  if (length == 0 || length >= kWidePathCapacity) return false;
  // Reserved names such as NUL resolve to device paths.
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) {
    wcscpy(long_path, full);
    return true;
  }
  const bool unc = StartsWith(full, L"\\\\");  // \\server\share\...
  const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t* const rest = unc ? full + 2 : full;
  if (wcslen(prefix) + wcslen(rest) >= kWidePathCapacity) return false;
  wcscpy(long_path, prefix);
  wcscat(long_path, rest);
  return true;
}

// Opens without sharing restrictions: others may read, write, rename and
// delete too. Returns a C runtime descriptor, or -1.
int OpenWide(const char* path, DWORD access, DWORD disposition, int flags) {
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return -1;
  const HANDLE handle =
      CreateFileW(long_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (file < 0) CloseHandle(handle);
  return file;
}

int OpenForReading(const char* path) {
  return OpenWide(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

// With the right to delete, so that a stopped run can remove its copy while
// the file is still open; where that right is not to be had (another program
// has the file open without sharing deletion, or the folder's permissions
// withhold it), the copy is written all the same.
int OpenForWriting(const char* path) {
  const int file = OpenWide(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS, _O_WRONLY);
  return file >= 0 ? file : OpenWide(path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY);
}

bool IsRegularFile(int file) {
  struct _stat64 status;
  return _fstat64(file, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool IsSameFile(int first, int second) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(first)), &a) ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(second)), &b)) {
    return false;
  }
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool EmptyFile(int file) { return _chsize_s(file, 0) == 0; }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  const unsigned int chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
  return _write(file, data, chunk);
}
#else
// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking reads and writes.
int OpenWithoutWaiting(const char* path, int flags) {
  const int file = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (file >= 0) fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  return file;
}

int OpenForReading(const char* path) { return OpenWithoutWaiting(path, O_RDONLY); }

int OpenForWriting(const char* path) { return OpenWithoutWaiting(path, O_WRONLY | O_CREAT); }

bool IsRegularFile(int file) {
  struct stat status;
  return fstat(file, &status) == 0 && S_ISREG(status.st_mode);
}

bool IsSameFile(int first, int second) {
  struct stat a, b;
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool EmptyFile(int file) { return ftruncate(file, 0) == 0; }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  for (;;) {
    const ssize_t written = write(file, data, length);
    if (written >= 0 || errno != EINTR) return written;
  }
}
#endif

}  // namespace

#ifdef _WIN32
int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  const unsigned int chunk = capacity > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(capacity);
  return _read(file, into, chunk);
}

bool SeekFile(int file, int64_t offset) { return _lseeki64(file, offset, SEEK_SET) == offset; }

int64_t GetFileSize(int file) {
  struct _stat64 status;
  return _fstat64(file, &status) == 0 ? status.st_size : -1;
}

bool CloseFile(int file) { return _close(file) == 0; }

bool RemoveFile(const char* path) {
  static wchar_t long_path[kWidePathCapacity];
  return ToLongWidePath(path, long_path) && DeleteFileW(long_path);
}

void WriteStandardOutput(const char* data, size_t length) {
  // The console stream would turn each LF into CR LF; the caller already did.
  _setmode(1, _O_BINARY);
  WriteFileBytes(1, data, length);
}

int CountUsableProcessors() {
  DWORD_PTR process_mask, system_mask;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int count = __builtin_popcountll(process_mask);
  return count > 0 ? count : 1;
}

void WriteStandardError(const char* data, size_t length) {
  _setmode(2, _O_BINARY);
  WriteFileBytes(2, data, length);
}

// Not _isatty, which the NUL device answers too.
bool IsStandardErrorTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void WaitForKeyIfConsoleClosesWithUs() {
  // A console that lists no process but this one was made for it; one that a
  // shell shares stays open, and redirected output is read elsewhere.
  DWORD processes[2];
  DWORD mode;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetConsoleProcessList(processes, 2) != 1 || !GetConsoleMode(input, &mode) ||
      !GetConsoleMode(output, &mode)) {
    return;
  }
  static const wchar_t kPrompt[] = L"Press any key to close this window.";
  DWORD count;
  WriteConsoleW(output, kPrompt, static_cast<DWORD>(wcslen(kPrompt)), &count, nullptr);
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  while (ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
}
#else
int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  for (;;) {
    const ssize_t count = read(file, into, capacity);
    if (count >= 0 || errno != EINTR) return count;
  }
}

bool SeekFile(int file, int64_t offset) { return lseek(file, offset, SEEK_SET) == offset; }

int64_t GetFileSize(int file) {
  struct stat status;
  return fstat(file, &status) == 0 ? status.st_size : -1;
}

bool CloseFile(int file) { return close(file) == 0; }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

void WriteStandardOutput(const char* data, size_t length) { WriteFileBytes(1, data, length); }

// Those it is pinned to (taskset, cgroups), not all the machine has.
int CountUsableProcessors() {
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof(usable), &usable) != 0) return 1;
  const int count = CPU_COUNT(&usable);
  return count > 0 ? count : 1;
}

void WriteStandardError(const char* data, size_t length) { WriteFileBytes(2, data, length); }

bool IsStandardErrorTerminal() { return isatty(2) == 1; }

// A terminal outlives the programs it runs.
void WaitForKeyIfConsoleClosesWithUs() {}
#endif

bool WriteFileBytes(int file, const char* data, size_t length) {
  while (length > 0) {
    const int64_t written = WriteSomeBytes(file, data, length);
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

OpenStatus OpenSourceFile(const char* path, int* file) {
  *file = OpenForReading(path);
  if (*file < 0) return OpenStatus::kFailed;
  if (IsRegularFile(*file)) return OpenStatus::kOpened;
  CloseFile(*file);
  return OpenStatus::kNotRegularFile;
}

OpenStatus OpenDestinationFile(const char* path, int source, int* file) {
  // Not opened for truncation: the source must survive when this is it.
  *file = OpenForWriting(path);
  if (*file < 0) return OpenStatus::kFailed;
  if (IsSameFile(*file, source)) {
    CloseFile(*file);
    return OpenStatus::kSameAsSource;
  }
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  if (IsRegularFile(*file) && GetFileSize(*file) != 0 && !EmptyFile(*file)) {
    CloseFile(*file);
    return OpenStatus::kFailed;
  }
  return OpenStatus::kOpened;
}
