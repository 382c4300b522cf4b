#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// What differs between the platforms.
namespace {

// What the tool needs to know of an open file.
struct FileFacts {
  bool regular;
  int64_t size;
  uint64_t device;  // with `index`, tells one file from another
  uint64_t index;
  uint64_t links;   // names the file has
};

// Only regular files are told apart: on Windows other kinds have no index.
bool IsSameFile(const FileFacts& first, const FileFacts& second) {
  return first.regular && second.regular && first.device == second.device &&
         first.index == second.index;
}

#ifdef _WIN32
// Windows paths are UTF-16 and, in their plain form, at most 259 characters
// long. The tool's paths are UTF-8; each becomes the "\\?\" form of its full
// path here, which reaches the system's own limit of 32,767 characters and
// still means what the user meant: the full path is formed first, so relative
// paths, "." and "..", and forward slashes resolve as they always do.
bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

}  // namespace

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

namespace {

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
// withhold it), the copy is written all the same. Whether the file was made
// here is not needed on Windows: a copy that fails is discarded by name.
int OpenForWriting(const char* path, bool* created) {
  *created = false;
  const int file = OpenWide(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS, _O_WRONLY);
  return file >= 0 ? file : OpenWide(path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY);
}

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

bool DescribeFile(int file, FileFacts* facts) {
  struct _stat64 status;
  if (_fstat64(file, &status) != 0) return false;
  facts->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  facts->size = status.st_size;
  facts->device = 0;
  facts->index = 0;
  facts->links = 1;
  if (!facts->regular) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(HandleOf(file), &information)) return false;
  facts->device = information.dwVolumeSerialNumber;
  facts->index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  facts->links = information.nNumberOfLinks;
  return true;
}

// A lock on one byte far past any end of file: Windows' locks keep others
// from the bytes they cover, and no copy reaches that far, so only another
// run of the tool, asking for the same byte, is kept out.
OpenStatus LockAgainstOtherRuns(int file) {
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  if (LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &far_byte)) {
    return OpenStatus::kOpened;
  }
  // Where there are no locks (some network shares), the copy is written unlocked.
  return GetLastError() == ERROR_LOCK_VIOLATION ? OpenStatus::kBusy : OpenStatus::kOpened;
}

// A stopped run marks its copy for deletion, which Windows carries out only
// when the last handle closes: a file opened just before that is on its way
// out, and writing it would end with no copy at all.
bool CheckNameHoldsFile(const char* path, int file, const FileFacts& facts, bool* owns_name) {
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &standard,
                                    sizeof(standard)) ||
      standard.DeletePending) {
    return false;
  }
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return false;
  const DWORD attributes = GetFileAttributesW(long_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  *owns_name = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && facts.links == 1;
  return true;
}

bool EmptyFile(int file) { return _chsize_s(file, 0) == 0; }

int DuplicateFile(int file) { return _dup(file); }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  const unsigned int chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
  return _write(file, data, chunk);
}
#else
// Calls that a signal can interrupt before they have done anything are
// simply made again.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Opening a pipe waits for its other end unless asked not to; once open, the
// descriptor goes back to ordinary blocking reads and writes.
int OpenWithoutWaiting(const char* path, int flags) {
  const int file =
      RetryInterrupted([&] { return open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); });
  if (file < 0) return -1;
  const int status_flags = fcntl(file, F_GETFL);
  if (status_flags == -1 || fcntl(file, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    close(file);
    return -1;
  }
  return file;
}

int OpenForReading(const char* path) { return OpenWithoutWaiting(path, O_RDONLY); }

// Creates the file only when it is missing, so as to know whether it was
// made here: a run that fails before writing removes only a file it made.
int OpenForWriting(const char* path, bool* created) {
  *created = false;
  int file = OpenWithoutWaiting(path, O_WRONLY);
  if (file >= 0 || errno != ENOENT) return file;
  file = OpenWithoutWaiting(path, O_WRONLY | O_CREAT | O_EXCL);
  if (file >= 0) {
    *created = true;
    return file;
  }
  // Made by another in between, or a symbolic link to a missing file.
  return errno == EEXIST ? OpenWithoutWaiting(path, O_WRONLY | O_CREAT) : -1;
}

bool DescribeFile(int file, FileFacts* facts) {
  struct stat status;
  if (fstat(file, &status) != 0) return false;
  *facts = {S_ISREG(status.st_mode), status.st_size, static_cast<uint64_t>(status.st_dev),
            static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_nlink)};
  return true;
}

// An advisory lock: other programs may still read and write the file.
OpenStatus LockAgainstOtherRuns(int file) {
  if (RetryInterrupted([&] { return flock(file, LOCK_EX | LOCK_NB); }) == 0) {
    return OpenStatus::kOpened;
  }
  // Where there are no locks (some network and FUSE file systems), the copy
  // is written unlocked.
  return errno == EWOULDBLOCK ? OpenStatus::kBusy : OpenStatus::kOpened;
}

// Another run may have removed the name between our open and our lock (a
// stopped run removes its copy): writing the file then would end with no
// copy at all. A name that is a symbolic link, or one of several hard links,
// is the user's: the file is written through it, and it is never removed.
bool CheckNameHoldsFile(const char* path, int, const FileFacts& facts, bool* owns_name) {
  struct stat named;
  if (RetryInterrupted([&] { return lstat(path, &named); }) != 0) return false;
  const bool link = S_ISLNK(named.st_mode);
  if (link && RetryInterrupted([&] { return stat(path, &named); }) != 0) return false;
  if (static_cast<uint64_t>(named.st_dev) != facts.device ||
      static_cast<uint64_t>(named.st_ino) != facts.index) {
    return false;
  }
  *owns_name = !link && named.st_nlink == 1;
  return true;
}

bool EmptyFile(int file) {
  return RetryInterrupted([&] { return ftruncate(file, 0); }) == 0;
}

int DuplicateFile(int file) { return fcntl(file, F_DUPFD_CLOEXEC, 0); }

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  return RetryInterrupted([&] { return write(file, data, length); });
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

bool GetFileModificationTime(int file, int64_t* seconds) {
  struct _stat64 status;
  if (_fstat64(file, &status) != 0) return false;
  *seconds = status.st_mtime;
  return true;
}

bool CloseFile(int file) { return _close(file) == 0; }

bool RemoveFile(const char* path) {
  static wchar_t long_path[kWidePathCapacity];
  return ToLongWidePath(path, long_path) && DeleteFileW(long_path);
}

int StandardOutputForCopy() {
  _setmode(1, _O_BINARY);
  return 1;
}

bool WriteStandardOutput(const char* data, size_t length) {
  // The console stream would turn each LF into CR LF; the caller already did.
  _setmode(1, _O_BINARY);
  return WriteFileBytes(1, data, length);
}

namespace {

// Where the last part of `path` begins.
size_t FolderLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') folder = i + 1;
  }
  return folder;
}

}  // namespace

int ListWildcardMatches(const char* pattern, bool (*take)(const char* path, void* context),
                        void* context) {
  const size_t folder_length = FolderLength(pattern);
  const char* const name = pattern + folder_length;
  if (strchr(name, '*') == nullptr && strchr(name, '?') == nullptr) return 0;
  static wchar_t long_pattern[kWidePathCapacity];
  if (!ToLongWidePath(pattern, long_pattern)) return 0;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(long_pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  // Each match is the pattern's folder, as given, and the match's name, of
  // at most MAX_PATH UTF-16 units, each at most three bytes of UTF-8.
  static char path[kPathCapacity + 3 * MAX_PATH];
  memcpy(path, pattern, folder_length);
  int matches = 0;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const bool named =
        WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, path + folder_length,
                            static_cast<int>(sizeof(path) - folder_length), nullptr, nullptr) > 0;
    // A match whose name will not convert is not skipped: the pattern
    // stands in for it, and fails to open with its name.
    if (!take(named ? path : pattern, context)) {
      matches = -1;
      break;
    }
    ++matches;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return matches;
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

bool IsForegroundOnTerminal() { return true; }

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen)) return 0;
  return screen.srWindow.Right - screen.srWindow.Left + 1;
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
  return RetryInterrupted([&] { return read(file, into, capacity); });
}

bool SeekFile(int file, int64_t offset) { return lseek(file, offset, SEEK_SET) == offset; }

int64_t GetFileSize(int file) {
  struct stat status;
  return fstat(file, &status) == 0 ? status.st_size : -1;
}

bool GetFileModificationTime(int file, int64_t* seconds) {
  struct stat status;
  if (fstat(file, &status) != 0) return false;
  *seconds = status.st_mtime;
  return true;
}

bool CloseFile(int file) { return close(file) == 0; }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

int StandardOutputForCopy() { return 1; }

bool WriteStandardOutput(const char* data, size_t length) { return WriteFileBytes(1, data, length); }

int ListWildcardMatches(const char*, bool (*)(const char*, void*), void*) { return 0; }

// On Linux those it is pinned to (taskset, cgroups), not all the machine
// has; elsewhere (macOS, the BSDs) those online.
int CountUsableProcessors() {
#ifdef __linux__
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof(usable), &usable) != 0) return 1;
  const int count = CPU_COUNT(&usable);
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count > 0 ? static_cast<int>(count) : 1;
}

void WriteStandardError(const char* data, size_t length) { WriteFileBytes(2, data, length); }

bool IsStandardErrorTerminal() { return isatty(2) == 1; }

bool IsForegroundOnTerminal() {
  const pid_t foreground = tcgetpgrp(2);
  return foreground == -1 || foreground == getpgrp();
}

int TerminalWidth() {
  winsize size = {};
  return ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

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

// The C runtime of Windows gives EPIPE too, for a pipe whose reader has
// closed it.
bool LastFailureWasClosedPipe() { return errno == EPIPE; }

bool ReadFileBytesFully(int file, char* into, size_t length) {
  while (length > 0) {
    const int64_t count = ReadFileBytes(file, into, length);
    if (count <= 0) return false;
    into += count;
    length -= static_cast<size_t>(count);
  }
  return true;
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
  CloseFile(*file);
  return known ? OpenStatus::kNotRegularFile : OpenStatus::kFailed;
}

namespace {

// Everything OpenDestinationFile does once the file is open, up to and
// including the emptying: the first step that fails ends it, and nothing
// before the emptying changes the file. Only a regular file is locked: two
// runs may well write to /dev/null at once.
OpenStatus PrepareDestination(const char* path, int source, Destination* destination,
                              bool* locked) {
  FileFacts facts;
  if (!DescribeFile(destination->file, &facts)) return OpenStatus::kFailed;
  if (source >= 0) {
    FileFacts source_facts;
    if (!DescribeFile(source, &source_facts)) return OpenStatus::kFailed;
    if (IsSameFile(facts, source_facts)) return OpenStatus::kSameAsSource;
  }
  if (!facts.regular) return OpenStatus::kOpened;
  const OpenStatus lock = LockAgainstOtherRuns(destination->file);
  if (lock != OpenStatus::kOpened) return lock;
  *locked = true;
  if (!CheckNameHoldsFile(path, destination->file, facts, &destination->owns_name)) {
    return OpenStatus::kFailed;
  }
  destination->spare = DuplicateFile(destination->file);
  if (destination->spare < 0) return OpenStatus::kFailed;
  destination->regular = true;
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file makes closing it start writing all that was written since to disk.
  if (facts.size != 0 && !EmptyFile(destination->file)) return OpenStatus::kFailed;
  return OpenStatus::kOpened;
}

}  // namespace

OpenStatus OpenDestinationFile(const char* path, int source, Destination* destination) {
  // Not opened for truncation: the source must survive when this is it, and
  // an older copy when anything below fails.
  bool created;
  *destination = {OpenForWriting(path, &created), -1, false, false};
  if (destination->file < 0) return OpenStatus::kFailed;
  bool locked = false;
  const OpenStatus status = PrepareDestination(path, source, destination, &locked);
  if (status == OpenStatus::kOpened) return OpenStatus::kOpened;
  if (destination->spare >= 0) CloseFile(destination->spare);
  CloseFile(destination->file);
  // An empty file made here goes again; under the lock, no other run can
  // have taken it over in between.
  if (created && locked && destination->owns_name) RemoveFile(path);
  return status;
}

bool CloseDestinationFile(const Destination& destination) {
  const bool closed = CloseFile(destination.file);
  if (destination.spare >= 0) CloseFile(destination.spare);
  return closed;
}

bool DiscardDestination(const char* path, const Destination& destination, bool file_closed) {
  bool emptied = true;
  if (destination.regular) emptied = EmptyFile(file_closed ? destination.spare : destination.file);
  if (!file_closed) CloseFile(destination.file);
  if (destination.spare >= 0) CloseFile(destination.spare);
  // A name that is removed takes the copy with it, emptied or not.
  return destination.owns_name ? RemoveFile(path) : emptied;
}
