// The steps of a copy's life on Windows: handles, byte-range locks, and
// deletion marked on a handle.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "destination_steps.h"
#include "file_io_windows.h"
#include "system_calls_windows.h"

namespace {

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// Whether `path` names the file open as `file` now: the same volume and
// file index.
bool NamesTheCopy(const char* path, int file) {
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return false;
  // No access asked: only the file's identity is read.
  const HANDLE named =
      system_calls.CreateFileW(long_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION ours, theirs;
  const bool same = system_calls.GetFileInformationByHandle(HandleOf(file), &ours) &&
                    system_calls.GetFileInformationByHandle(named, &theirs) &&
                    ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    ours.nFileIndexHigh == theirs.nFileIndexHigh &&
                    ours.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(named);
  if (!same) SetLastError(0);  // another file has the name
  return same;
}

// Marks the file open as `file` for deletion, which the system carries out
// when its last handle closes.
bool MarkForDeletion(int file) {
  FILE_DISPOSITION_INFO dispose = {TRUE};
  return system_calls.SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &dispose,
                                                 sizeof(dispose)) != 0;
}

}  // namespace

// With the right to delete, so that a failed or stopped run can remove its
// copy while the file is still open; where that right is not to be had
// (another program has the file open without sharing deletion, or the
// folder's permissions withhold it), the copy is written all the same, and
// a failed one is emptied but not removed.
OpenStatus OpenCopyFile(const char* path, int* file, bool* created) {
  *file = OpenWithoutSharingRestrictions(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS, _O_WRONLY);
  if (*file < 0) {
    *file = OpenWithoutSharingRestrictions(path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY);
  }
  // OPEN_ALWAYS tells, on success, whether the file was there.
  *created = *file >= 0 && GetLastError() != ERROR_ALREADY_EXISTS;
  return *file >= 0 ? OpenStatus::kOpened : OpenStatus::kFailed;
}

// A lock on one byte far past any end of file: Windows' locks keep others
// from the bytes they cover, and no copy reaches that far, so only another
// run of the tool, asking for the same byte, is kept out.
OpenStatus LockCopy(DestinationFile* copy) {
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  if (system_calls.LockFileEx(HandleOf(copy->file),
                              LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                              &far_byte)) {
    return OpenStatus::kOpened;
  }
  // Where there are no locks (some network shares), the copy is written unlocked.
  return GetLastError() == ERROR_LOCK_VIOLATION ? OpenStatus::kBusy : OpenStatus::kOpened;
}

// A stopped run marks its copy for deletion, which Windows carries out only
// when the last handle closes: a file opened just before that is on its way
// out, and writing it would end with no copy at all.
OpenStatus CheckNameHoldsCopy(DestinationFile* copy) {
  FILE_STANDARD_INFO standard;
  if (!system_calls.GetFileInformationByHandleEx(HandleOf(copy->file), FileStandardInfo, &standard,
                                                 sizeof(standard))) {
    return OpenStatus::kFailed;
  }
  if (standard.DeletePending) return OpenStatus::kReplaced;
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(copy->path, long_path)) return OpenStatus::kFailed;
  const DWORD attributes = system_calls.GetFileAttributesW(long_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return OpenStatus::kFailed;
  copy->owns_name = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && copy->facts.links == 1;
  return OpenStatus::kOpened;
}

int DuplicateCopyHandle(int file) {
  const int spare = system_calls._dup(file);
  if (spare < 0) {
    SetLastError(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_TOO_MANY_OPEN_FILES);
  }
  return spare;
}

bool EmptyCopy(int file) {
  FILE_END_OF_FILE_INFO end = {};
  return system_calls.SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end,
                                                 sizeof(end)) != 0;
}

// Marked through the copy's own handle while its name still names it: a
// file moved over the copy since is the user's, and is left.
bool RemoveCopysName(const DestinationFile& copy, int writable) {
  if (!NamesTheCopy(copy.path, writable)) {
    // Gone, or another file's by now: the copy's own name is not there.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) SetLastError(0);
    return false;
  }
  return MarkForDeletion(writable);
}

// Windows keeps no lock files: a copy that cannot be locked is written unlocked.
int ReleaseCopyLock() { return 0; }

// An empty file made here goes again, marked through its own handle, so
// that no other file can be removed in its place; only once it is locked
// and its name checked, so never while another run may hold it.
void RemoveFileMadeHere(const DestinationFile& copy) {
  if (!copy.created || !copy.regular) return;
  EmptyCopy(copy.file);
  RemoveCopysName(copy, copy.file);
}

// The I/O thread may go on writing the copy until the process ends, soon
// after; it is discarded through its own handle.
int StopWritingCopy(const DestinationFile& copy) { return copy.file; }

void WriteOnStop(const char* text, size_t length) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}
