// The file layer on Windows: UTF-16 paths in their long form, handles
// under C runtime descriptors, and wildcards expanded as console programs do.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "file_io_windows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "system_calls_windows.h"

namespace {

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
    // Invalid text, or more than the system's limit.
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // Already a device or long path: taken exactly as given.
  if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
    wcscpy(long_path, given);
    return true;
  }
  wchar_t full[kWidePathCapacity];
  const DWORD length = system_calls.GetFullPathNameW(given, kWidePathCapacity, full, nullptr);
  if (length == 0 || length >= kWidePathCapacity) {
    if (length != 0) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // Reserved names such as NUL resolve to device paths.
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) {
    wcscpy(long_path, full);
    return true;
  }
  const bool unc = StartsWith(full, L"\\\\");  // \\server\share\...
  const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t* const rest = unc ? full + 2 : full;
  if (wcslen(prefix) + wcslen(rest) >= kWidePathCapacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  wcscpy(long_path, prefix);
  wcscat(long_path, rest);
  return true;
}

namespace {

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// The C runtime's calls keep the system's code of a failure in _doserrno
// and their own in errno; the system's code is the one LastSystemError
// gives, as for the system's own calls. A failure the runtime found itself
// (a bad descriptor) has no system code, and is given as the nearest one.
template <typename Result>
Result KeepRuntimeFailure(Result result) {
  if (result < 0) {
    SetLastError(_doserrno != 0    ? static_cast<DWORD>(_doserrno)
                 : errno == EBADF  ? ERROR_INVALID_HANDLE
                 : errno == ENOSPC ? ERROR_DISK_FULL
                                   : ERROR_GEN_FAILURE);
  }
  return result;
}

}  // namespace

int OpenWithoutSharingRestrictions(const char* path, unsigned long access,
                                   unsigned long disposition, int flags) {
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return -1;
  const HANDLE handle = system_calls.CreateFileW(
      long_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // What CreateFileW said (ERROR_ALREADY_EXISTS, say) is kept for the caller.
  const DWORD said = GetLastError();
  const int file = KeepRuntimeFailure(
      system_calls._open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY));
  if (file < 0) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return -1;
  }
  SetLastError(said);
  return file;
}

int LastSystemError() { return static_cast<int>(GetLastError()); }

void SetLastSystemError(int code) { SetLastError(static_cast<DWORD>(code)); }

void DescribeSystemError(int code, char* text, size_t capacity) {
  wchar_t wide[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, wide, 512, nullptr);
  // The system's texts end in a period and CR LF.
  while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' ||
                        wide[length - 1] == L'.' || wide[length - 1] == L' ')) {
    --length;
  }
  const int written = length == 0
                          ? 0
                          : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text,
                                                static_cast<int>(capacity) - 1, nullptr, nullptr);
  if (written > 0) {
    text[written] = '\0';
  } else {
    snprintf(text, capacity, "system error %d", code);
  }
}

bool DescribeFile(int file, FileFacts* facts) {
  struct _stat64 status;
  if (KeepRuntimeFailure(system_calls._fstat64(file, &status)) != 0) return false;
  facts->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  facts->size = status.st_size;
  facts->device = 0;
  facts->index = 0;
  facts->links = 1;
  facts->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
  facts->modified = status.st_mtime;
  if (!facts->regular) return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!system_calls.GetFileInformationByHandle(HandleOf(file), &information)) return false;
  facts->device = information.dwVolumeSerialNumber;
  facts->index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  facts->links = information.nNumberOfLinks;
  return true;
}

int OpenForReading(const char* path) {
  return OpenWithoutSharingRestrictions(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int CreateFileForWriting(const char* path) {
  return OpenWithoutSharingRestrictions(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
}

int64_t WriteSomeBytes(int file, const char* data, size_t length) {
  const unsigned int chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
  return KeepRuntimeFailure(system_calls._write(file, data, chunk));
}

// The C runtime gives EPIPE for a pipe whose reader has closed it.
bool LastFailureWasClosedPipe() { return errno == EPIPE; }

int64_t ReadFileBytes(int file, char* into, size_t capacity) {
  const unsigned int chunk =
      capacity > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(capacity);
  return KeepRuntimeFailure(system_calls._read(file, into, chunk));
}

bool SeekFile(int file, int64_t offset) {
  return KeepRuntimeFailure(system_calls._lseeki64(file, offset, SEEK_SET)) == offset;
}

bool CloseFile(int file) { return KeepRuntimeFailure(system_calls._close(file)) == 0; }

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

void WriteStandardError(const char* data, size_t length) {
  _setmode(2, _O_BINARY);
  WriteFileBytes(2, data, length);
}
