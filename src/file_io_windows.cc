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

SystemError ToLongWidePath(const char* path, wchar_t (&long_path)[kWidePathCapacity]) {
  wchar_t given[kWidePathCapacity];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, given, kWidePathCapacity) == 0) {
    // Invalid text, or more than the system's limit.
    const DWORD error = GetLastError();
    return {
        static_cast<int>(error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : error)};
  }
  // Already a device or long path: taken exactly as given.
  if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
    wcscpy(long_path, given);
    return kSucceeded;
  }
  wchar_t full[kWidePathCapacity];
  const DWORD length = system_calls.GetFullPathNameW(given, kWidePathCapacity, full, nullptr);
  if (length == 0) return LastError();
  if (length >= kWidePathCapacity) return {ERROR_FILENAME_EXCED_RANGE};
  // Reserved names such as NUL resolve to device paths.
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) {
    wcscpy(long_path, full);
    return kSucceeded;
  }
  const bool unc = StartsWith(full, L"\\\\");  // \\server\share\...
  const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t* const rest = unc ? full + 2 : full;
  if (wcslen(prefix) + wcslen(rest) >= kWidePathCapacity) return {ERROR_FILENAME_EXCED_RANGE};
  wcscpy(long_path, prefix);
  wcscat(long_path, rest);
  return kSucceeded;
}

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

SystemError LastError() { return {static_cast<int>(GetLastError())}; }

namespace {

// The C runtime's calls keep the system's code of a failure in _doserrno
// and their own in errno; the system's code is the one a SystemError
// carries, as for the system's own calls. A failure the runtime found
// itself (a bad descriptor) has no system code, and is given as the
// nearest one.
template <typename Result>
SystemError RuntimeErrorOf(Result result) {
  if (result >= 0) return kSucceeded;
  return {static_cast<int>(_doserrno != 0    ? static_cast<DWORD>(_doserrno)
                           : errno == EBADF  ? ERROR_INVALID_HANDLE
                           : errno == ENOSPC ? ERROR_DISK_FULL
                                             : ERROR_GEN_FAILURE)};
}

}  // namespace

SystemError OpenWithoutSharingRestrictions(const char* path, unsigned long access,
                                           unsigned long disposition, int flags, int* file,
                                           bool* existed) {
  static wchar_t long_path[kWidePathCapacity];
  *file = -1;
  const SystemError converted = ToLongWidePath(path, long_path);
  if (Failed(converted)) return converted;
  const HANDLE handle = system_calls.CreateFileW(
      long_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // On success CreateFileW says whether the file was there already.
  if (existed != nullptr) *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  *file = system_calls._open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  const SystemError error = RuntimeErrorOf(*file);
  if (Failed(error)) CloseHandle(handle);
  return error;
}

void DescribeSystemError(SystemError error, char* text, size_t capacity) {
  const int code = error.code;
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

SystemError DescribeFile(int file, FileFacts* facts) {
  struct _stat64 status;
  const SystemError error = RuntimeErrorOf(system_calls._fstat64(file, &status));
  if (Failed(error)) return error;
  facts->regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  facts->size = status.st_size;
  facts->device = 0;
  facts->index = 0;
  facts->links = 1;
  facts->folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
  facts->modified = status.st_mtime;
  facts->modified_milliseconds = 0;
  facts->write_stamp = 0;
  facts->change_stamp = 0;
  facts->permissions = 0;
  facts->owner = 0;
  facts->group = 0;
  if (!facts->regular) return kSucceeded;
  BY_HANDLE_FILE_INFORMATION information;
  if (!system_calls.GetFileInformationByHandle(HandleOf(file), &information)) return LastError();
  facts->device = information.dwVolumeSerialNumber;
  facts->index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  facts->links = information.nNumberOfLinks;
  // In 100 ns, to the file system's own precision; Windows keeps no time of
  // a change of any kind here.
  facts->write_stamp = uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32 |
                       information.ftLastWriteTime.dwLowDateTime;
  facts->modified_milliseconds = static_cast<int32_t>(facts->write_stamp % 10000000 / 10000);
  return kSucceeded;
}

SystemError OpenForReading(const char* path, int* file) {
  return OpenWithoutSharingRestrictions(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, file,
                                        nullptr);
}

SystemError WriteSomeBytes(int file, const char* data, size_t length, size_t* written) {
  const unsigned int chunk = length > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(length);
  const int result = system_calls._write(file, data, chunk);
  *written = result > 0 ? static_cast<size_t>(result) : 0;
  // A write that moves nothing, and says nothing of why, would be tried for ever.
  if (result == 0 && length > 0) return {ERROR_WRITE_FAULT};
  return RuntimeErrorOf(result);
}

// A pipe whose reader has gone: closed at once, or while it was written.
bool IsClosedPipe(SystemError error) {
  return error.code == ERROR_NO_DATA || error.code == ERROR_BROKEN_PIPE;
}

bool IsMissingFile(SystemError error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const char* path) {
  static wchar_t long_path[kWidePathCapacity];
  if (Failed(ToLongWidePath(path, long_path))) return false;
  const DWORD attributes = system_calls.GetFileAttributesW(long_path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SystemError ReadFileBytes(int file, char* into, size_t capacity, size_t* count) {
  const unsigned int chunk =
      capacity > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(capacity);
  const int result = system_calls._read(file, into, chunk);
  *count = result > 0 ? static_cast<size_t>(result) : 0;
  return RuntimeErrorOf(result);
}

SystemError SetModificationStamp(int file, uint64_t write_stamp) {
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(write_stamp);
  written.dwHighDateTime = static_cast<DWORD>(write_stamp >> 32);
  if (!system_calls.SetFileTime(HandleOf(file), nullptr, nullptr, &written)) return LastError();
  return kSucceeded;
}

SystemError SeekFile(int file, int64_t offset) {
  return RuntimeErrorOf(system_calls._lseeki64(file, offset, SEEK_SET));
}

SystemError CutFile(int file, int64_t length) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = length;
  if (system_calls.SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end,
                                              sizeof(end))) {
    return kSucceeded;
  }
  return LastError();
}

// Windows hands file bytes on by itself only to sockets.
SystemError SendWholeFile(int from, int to, char* buffer, size_t capacity) {
  return CopyFileThroughBuffer(from, 0, to, buffer, capacity);
}

SystemError CloseFile(int file) { return RuntimeErrorOf(system_calls._close(file)); }

ClosedStreams GuardStandardStreams() {
  const auto closed = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  return {closed(STD_INPUT_HANDLE), closed(STD_OUTPUT_HANDLE), closed(STD_ERROR_HANDLE)};
}

int StandardOutputForCopy() {
  _setmode(1, _O_BINARY);
  return 1;
}

int StandardInputForTrace() {
  // The console stream would turn each CR LF into LF.
  _setmode(0, _O_BINARY);
  return 0;
}

SystemError CreateSpoolFile(const char* folder, int* file) {
  *file = -1;
  static wchar_t long_path[kWidePathCapacity];
  if (folder != nullptr) {
    const SystemError converted = ToLongWidePath(folder, long_path);
    if (Failed(converted)) return converted;
  } else if (GetTempPathW(kWidePathCapacity - 64, long_path) == 0) {
    return LastError();
  }
  const size_t folder_length = wcslen(long_path);
  for (int attempt = 0;; ++attempt) {
    // A name of the run's own, which the system deletes on the file's close.
    swprintf(long_path + folder_length, kWidePathCapacity - folder_length,
             L"%ls.tracestamp-%lu-%d.spool",
             folder_length > 0 && long_path[folder_length - 1] == L'\\' ? L"" : L"\\",
             GetCurrentProcessId(), attempt);
    const HANDLE handle = system_calls.CreateFileW(
        long_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      return LastError();
    }
    *file = system_calls._open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    const SystemError error = RuntimeErrorOf(*file);
    if (Failed(error)) CloseHandle(handle);
    return error;
  }
}

SystemError WriteStandardOutput(const char* data, size_t length) {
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
  if (Failed(ToLongWidePath(pattern, long_pattern))) return 0;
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
  // Nowhere is left to tell of a failure to write standard error.
  IgnoreFailure(WriteFileBytes(2, data, length));
}
