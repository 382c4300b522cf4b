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

// Whether `path` names the file open as `file` now, by the same volume and
// file index: `*names` is set when it does. A name that is gone names
// another file, if any.
SystemError NamesTheCopy(const char* path, int file, bool* names) {
  static wchar_t long_path[kWidePathCapacity];
  *names = false;
  const SystemError converted = ToLongWidePath(path, long_path);
  if (Failed(converted)) return converted;
  // No access asked: only the file's identity is read.
  const HANDLE named =
      system_calls.CreateFileW(long_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const SystemError error = LastError();
    const bool gone = error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
    return gone ? kSucceeded : error;
  }
  BY_HANDLE_FILE_INFORMATION ours, theirs;
  SystemError error = kSucceeded;
  if (!system_calls.GetFileInformationByHandle(HandleOf(file), &ours) ||
      !system_calls.GetFileInformationByHandle(named, &theirs)) {
    error = LastError();
  } else {
    *names = ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
             ours.nFileIndexHigh == theirs.nFileIndexHigh &&
             ours.nFileIndexLow == theirs.nFileIndexLow;
  }
  CloseHandle(named);
  return error;
}

// Marks the file open as `file` for deletion, which the system carries out
// when its last handle closes.
SystemError MarkForDeletion(int file) {
  FILE_DISPOSITION_INFO dispose = {TRUE};
  if (system_calls.SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &dispose,
                                              sizeof(dispose))) {
    return kSucceeded;
  }
  return LastError();
}

}  // namespace

// With the right to delete, so that a failed or stopped run can remove its
// copy while the file is still open; where that right is not to be had
// (another program has the file open without sharing deletion, or the
// folder's permissions withhold it), the copy is written all the same, and
// a failed one is emptied but not removed.
StepOutcome OpenCopyFile(const char* path, int* file, bool* created) {
  bool existed = false;
  SystemError error = OpenWithoutSharingRestrictions(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS,
                                                     _O_WRONLY, file, &existed);
  if (Failed(error)) {
    error =
        OpenWithoutSharingRestrictions(path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY, file, &existed);
  }
  *created = !Failed(error) && !existed;
  return Failed(error) ? StepFailed(error) : kStepDone;
}

// A lock on one byte far past any end of file: Windows' locks keep others
// from the bytes they cover, and no copy reaches that far, so only another
// run of the tool, asking for the same byte, is kept out. False, with the
// last error set, when it cannot be had.
bool LockFarByte(int file) {
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFEu;
  far_byte.OffsetHigh = 0x7FFFFFFFu;
  return system_calls.LockFileEx(HandleOf(file),
                                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                 &far_byte) != FALSE;
}

StepOutcome LockCopy(DestinationFile* copy) {
  if (LockFarByte(copy->file)) return kStepDone;
  // Where there are no locks (some network shares), the copy is written unlocked.
  return LastError().code == ERROR_LOCK_VIOLATION ? StepEnded(CopyStatus::kBusy) : kStepDone;
}

// A stopped run marks its copy for deletion, which Windows carries out only
// when the last handle closes: a file opened just before that is on its way
// out, and writing it would end with no copy at all.
StepOutcome CheckNameHoldsCopy(DestinationFile* copy) {
  FILE_STANDARD_INFO standard;
  if (!system_calls.GetFileInformationByHandleEx(HandleOf(copy->file), FileStandardInfo, &standard,
                                                 sizeof(standard))) {
    return StepFailed(LastError());
  }
  if (standard.DeletePending) return StepEnded(CopyStatus::kReplaced);
  static wchar_t long_path[kWidePathCapacity];
  const SystemError converted = ToLongWidePath(copy->path, long_path);
  if (Failed(converted)) return StepFailed(converted);
  const DWORD attributes = system_calls.GetFileAttributesW(long_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return StepFailed(LastError());
  copy->owns_name = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && copy->facts.links == 1;
  return kStepDone;
}

SystemError DuplicateCopyHandle(int file, int* spare) {
  *spare = system_calls._dup(file);
  if (*spare >= 0) return kSucceeded;
  return {
      static_cast<int>(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_TOO_MANY_OPEN_FILES)};
}

SystemError EmptyCopy(int file) {
  FILE_END_OF_FILE_INFO end = {};
  if (system_calls.SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end,
                                              sizeof(end))) {
    return kSucceeded;
  }
  return LastError();
}

// Marked through the copy's own handle while its name still names it: a
// file moved over the copy since is the user's, and is left.
SystemError RemoveCopysName(const DestinationFile& copy, int writable, bool* name_elsewhere) {
  bool names;
  const SystemError looked = NamesTheCopy(copy.path, writable, &names);
  *name_elsewhere = !Failed(looked) && !names;
  if (Failed(looked) || !names) return looked;
  return MarkForDeletion(writable);
}

// Windows keeps no lock files: a copy that cannot be locked is written
// unlocked, and its lock is the open file's own.
SystemError ReleaseCopyLock() { return kSucceeded; }

LockHolder FindCopyLockHolder() { return LockHolder::kThisRun; }

const char* CopyLockFileName() { return ""; }

// An empty file made here goes again, marked through its own handle, so
// that no other file can be removed in its place, and only while its name
// still names it; never while another run holds its lock (where there are
// no locks, copies are written unlocked, and so is this removal). A file
// that cannot be removed stays empty, and passes for no copy.
void RemoveFileMadeHere(const DestinationFile& copy) {
  if (!copy.created || copy.file < 0) return;
  if (!copy.locked && !LockFarByte(copy.file) && LastError().code == ERROR_LOCK_VIOLATION) return;
  FileFacts facts;
  if (Failed(DescribeFile(copy.file, &facts)) || facts.size != 0) return;
  bool name_elsewhere;
  IgnoreFailure(RemoveCopysName(copy, copy.file, &name_elsewhere));
}

// The I/O thread may go on writing the copy until the process ends, soon
// after; it is discarded through its own handle.
int StopWritingCopy(const DestinationFile& copy) { return copy.file; }

void WriteOnStop(const char* text, size_t length) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}
