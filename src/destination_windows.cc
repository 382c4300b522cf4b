// The steps of a copy's life on Windows: a new file marked for deletion on
// its close, so that a run that ends any way at all leaves none, until the
// mark is cleared and the file renamed over the older copy by its handle.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "destination_steps.h"
#include "file_io_windows.h"
#include "system_calls_windows.h"

namespace {

// The new file's path in its long form, formed as it is made: for its
// removal in a stop, which runs on a thread of the system's own. And the
// older copy's, for the rename.
wchar_t new_long_path[kWidePathCapacity];
wchar_t target_long_path[kWidePathCapacity];

// The rename that takes flags (Windows 10 from 1607 on), which the
// headers name only for builds that target that version alone.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Marks the file open as `file` for deletion when its last handle closes,
// or clears the mark.
SystemError MarkForDeletion(int file, bool marked) {
  FILE_DISPOSITION_INFO dispose = {static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
  if (system_calls.SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &dispose,
                                              sizeof(dispose))) {
    return kSucceeded;
  }
  return LastError();
}

// Whether a long path names a device or pipe ("\\.\NUL", "\\.\pipe\x").
bool NamesADevice(const wchar_t* long_path) { return wcsncmp(long_path, L"\\\\.\\", 4) == 0; }

// The path of the file open as `file`, where links lead, into `target`.
SystemError FindFinalPath(HANDLE file, char (&target)[kPathCapacity]) {
  static wchar_t final_path[kWidePathCapacity];
  const DWORD length = system_calls.GetFinalPathNameByHandleW(
      file, final_path, kWidePathCapacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return LastError();
  if (length >= kWidePathCapacity) return {ERROR_FILENAME_EXCED_RANGE};
  if (WideCharToMultiByte(CP_UTF8, 0, final_path, -1, target, static_cast<int>(sizeof(target)),
                          nullptr, nullptr) == 0) {
    return LastError();
  }
  return kSucceeded;
}

// What the older copy, open as `file` through any links, is: the facts of
// a file to replace, or the system's code for one not to replace.
SystemError DescribeOlderCopy(HANDLE file, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!system_calls.GetFileInformationByHandle(file, &information)) return LastError();
  // A folder, or a file its owner made read-only, as opening it to write
  // it would find.
  if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return {ERROR_ACCESS_DENIED};
  }
  *facts = {};
  facts->regular = true;
  facts->size =
      static_cast<int64_t>(uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow);
  facts->device = information.dwVolumeSerialNumber;
  facts->index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  facts->links = information.nNumberOfLinks;
  return kSucceeded;
}

}  // namespace

SystemError FindCopyTarget(DestinationFile* copy, bool* dangling) {
  *dangling = false;
  const int written = snprintf(copy->target, sizeof(copy->target), "%s", copy->path);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(copy->target)) {
    return {ERROR_FILENAME_EXCED_RANGE};
  }
  static wchar_t long_path[kWidePathCapacity];
  const SystemError converted = ToLongWidePath(copy->path, long_path);
  if (Failed(converted)) return converted;
  if (NamesADevice(long_path)) {
    copy->kind = CopyKind::kDirect;
    return kSucceeded;
  }
  // Opened through any links, for the file they lead to; folders open too.
  const HANDLE older = system_calls.CreateFileW(
      long_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const DWORD attributes = system_calls.GetFileAttributesW(long_path);
  const bool link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (older == INVALID_HANDLE_VALUE) {
    const SystemError error = LastError();
    if (!IsMissingFile(error)) return error;
    // Nothing there: a link to nothing, or a copy of its own.
    *dangling = link;
    copy->kind = CopyKind::kNew;
    return kSucceeded;
  }
  SystemError error = DescribeOlderCopy(older, &copy->target_facts);
  if (!Failed(error) && link) error = FindFinalPath(older, copy->target);
  CloseHandle(older);
  copy->kind = CopyKind::kReplaced;
  return error;
}

SystemError OpenDirectCopy(DestinationFile* copy) {
  return OpenWithoutSharingRestrictions(copy->target, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY,
                                        &copy->file, nullptr);
}

// Made with the right to delete, which the mark and the rename by handle
// need, and marked before anything else can fail, so that a failure or a
// stop from here on leaves nothing; where the mark cannot be set (some
// network shares), the new file has its name from the start, and a failed
// run removes it by that name. The older copy's long path is formed here
// too, for the rename: nothing is left to fail there but the rename.
SystemError MakeNewFile(DestinationFile* copy) {
  SystemError error = ToLongWidePath(copy->target, target_long_path);
  HANDLE made = INVALID_HANDLE_VALUE;
  for (int attempt = 0; !Failed(error); ++attempt) {
    if (!FormNewFileName(copy->target, GetCurrentProcessId(), attempt, copy->new_path,
                         sizeof(copy->new_path))) {
      return {ERROR_FILENAME_EXCED_RANGE};
    }
    error = ToLongWidePath(copy->new_path, new_long_path);
    if (Failed(error)) break;
    made = system_calls.CreateFileW(new_long_path, GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) break;
    error = LastError();
    // Left by a run of an earlier process of the same number.
    if (error.code != ERROR_FILE_EXISTS || attempt >= 100) break;
    error = kSucceeded;
  }
  if (Failed(error)) return error;
  FILE_DISPOSITION_INFO dispose = {TRUE};
  copy->named = !system_calls.SetFileInformationByHandle(made, FileDispositionInfo, &dispose,
                                                         sizeof(dispose));
  copy->file =
      system_calls._open_osfhandle(reinterpret_cast<intptr_t>(made), _O_WRONLY | _O_BINARY);
  if (copy->file >= 0) return kSucceeded;
  error = {
      static_cast<int>(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_TOO_MANY_OPEN_FILES)};
  CloseHandle(made);
  if (copy->named && system_calls.DeleteFileW(new_long_path)) copy->named = false;
  return error;
}

// Renamed by its handle, and only then closed: once renamed, the copy is in place, and its close
// can tell nothing of its bytes, which every write reported.
SystemError PutNewFileInPlace(DestinationFile* copy) {
  static union {
    FILE_RENAME_INFO info;
    char bytes[sizeof(FILE_RENAME_INFO) + kWidePathCapacity * sizeof(wchar_t)];
  } renaming;
  SystemError error = kSucceeded;
  if (!copy->named) {
    error = MarkForDeletion(copy->file, false);
    copy->named = !Failed(error);
  }
  if (!Failed(error)) {
    renaming.info.RootDirectory = nullptr;
    wcscpy(renaming.info.FileName, target_long_path);
    renaming.info.FileNameLength = static_cast<DWORD>(wcslen(target_long_path) * sizeof(wchar_t));
    // By POSIX's rules where the system has them (Windows 10 from 1607 on):
    // an older copy that another program holds open, sharing its deletion,
    // is replaced too; elsewhere as Windows always renamed.
    renaming.info.Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    bool renamed = system_calls.SetFileInformationByHandle(HandleOf(copy->file), kFileRenameInfoEx,
                                                           &renaming.info, sizeof(renaming));
    const DWORD refusal = renamed ? ERROR_SUCCESS : GetLastError();
    if (refusal == ERROR_INVALID_PARAMETER || refusal == ERROR_NOT_SUPPORTED ||
        refusal == ERROR_INVALID_FUNCTION) {
      renaming.info.Flags = 0;
      renaming.info.ReplaceIfExists = TRUE;
      renamed = system_calls.SetFileInformationByHandle(HandleOf(copy->file), FileRenameInfo,
                                                        &renaming.info, sizeof(renaming));
    }
    if (renamed) {
      copy->named = false;
      IgnoreFailure(CloseFile(copy->file));
      copy->file = -1;
      return kSucceeded;
    }
    error = LastError();
    // Marked again, it goes as it closes.
    if (copy->named && !Failed(MarkForDeletion(copy->file, true))) copy->named = false;
  }
  IgnoreFailure(CloseFile(copy->file));
  copy->file = -1;
  return error;
}

SystemError RemoveNewFileName(DestinationFile* copy) {
  if (system_calls.DeleteFileW(new_long_path) || IsMissingFile(LastError())) {
    copy->named = false;
    return kSucceeded;
  }
  return LastError();
}

void CloseFailedCopy(DestinationFile* copy) {
  if (copy->file >= 0) IgnoreFailure(CloseFile(copy->file));
  copy->file = -1;
}

// Windows acts on the new file by its path and its handle alone.
void EndCopySteps(DestinationFile*) {}

void WriteOnStop(const char* text, size_t length) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}
