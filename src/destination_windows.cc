// The copy's life on Windows: handles, byte-range locks, and a console
// control handler that runs on a thread of the system's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>

#include "destination.h"
#include "file_io_windows.h"
#include "progress.h"

namespace {

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

// The copy being written, and all a stop needs to discard it.
struct Copy {
  const char* path;
  const char* removal_failure;
  size_t removal_failure_length;
  int file;
  int spare;  // the same file: it can still be emptied once `file` is closed
  bool regular;
  bool owns_name;  // the path names this file alone: no link, no other hard link
};

Copy copy;
// The handler and the opening and finishing of a copy exclude each other:
// a handler sees either no copy or one that is open and emptied.
SRWLOCK copy_lock = SRWLOCK_INIT;
bool guarding = false;
// Set by a stop before it waits for the lock: a copy not yet emptied is
// then left as it was.
std::atomic<bool> stop_requested{false};

// Whether `path` names the file open as `file` now: the same volume and
// file index.
bool NamesTheCopy(const char* path, int file) {
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return false;
  // No access asked: only the file's identity is read.
  const HANDLE named = CreateFileW(long_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION ours, theirs;
  const bool same = GetFileInformationByHandle(HandleOf(file), &ours) &&
                    GetFileInformationByHandle(named, &theirs) &&
                    ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                    ours.nFileIndexHigh == theirs.nFileIndexHigh &&
                    ours.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(named);
  if (!same) SetLastError(0);  // another file has the name
  return same;
}

// Undoes an unfinished copy through `writable`: empties it and, while its
// name still names it, marks it for deletion, which the system carries out
// when its last handle closes. A name that is not the copy's alone stays,
// the file behind it emptied; one that names another file by now (moved
// over the copy) is the user's, and is left. A copy that could be opened
// only without the right to delete it (another program holds it open
// without sharing deletion) is emptied but not removed. True when nothing
// that passes for a copy is left.
bool DiscardCopy(const Copy& file, int writable) {
  if (!file.regular) return true;
  FILE_END_OF_FILE_INFO end = {};
  const bool emptied =
      SetFileInformationByHandle(HandleOf(writable), FileEndOfFileInfo, &end, sizeof(end)) != 0;
  if (!file.owns_name) return emptied;
  if (!NamesTheCopy(file.path, writable)) {
    // Gone, or another file's by now: the copy's own name is not there.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) SetLastError(0);
    return false;
  }
  FILE_DISPOSITION_INFO dispose = {TRUE};
  return SetFileInformationByHandle(HandleOf(writable), FileDispositionInfo, &dispose,
                                    sizeof(dispose)) != 0;
}

// The handler discards the copy and ends the process at once, which closes
// its handles (at once: an orderly exit would wait for locks that the
// stopped threads may hold). Only the first stop gets the lock and acts;
// a later one waits for good.
BOOL WINAPI DiscardOnStop(DWORD) {
  stop_requested.store(true);
  AcquireSRWLockExclusive(&copy_lock);
  ClearProgressOnStop();
  if (guarding) {
    if (!DiscardCopy(copy, copy.file)) {
      DWORD written;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), copy.removal_failure,
                static_cast<DWORD>(copy.removal_failure_length), &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  ReleaseSRWLockExclusive(&copy_lock);
  return FALSE;  // the system's own handler ends the process
}

bool handler_installed = false;

void BlockStops() {
  AcquireSRWLockExclusive(&copy_lock);
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(DiscardOnStop, TRUE);
}

void LetStopsIn() { ReleaseSRWLockExclusive(&copy_lock); }

// With the right to delete, so that a failed or stopped run can remove its
// copy while the file is still open; where that right is not to be had
// (another program has the file open without sharing deletion, or the
// folder's permissions withhold it), the copy is written all the same.
// `*created` tells whether the file was made here.
int OpenForWriting(const char* path, bool* created) {
  int file = OpenWithoutSharingRestrictions(path, GENERIC_WRITE | DELETE, OPEN_ALWAYS, _O_WRONLY);
  if (file < 0) file = OpenWithoutSharingRestrictions(path, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY);
  // OPEN_ALWAYS tells, on success, whether the file was there.
  *created = file >= 0 && GetLastError() != ERROR_ALREADY_EXISTS;
  return file;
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
OpenStatus CheckNameHoldsFile(const char* path, int file, const FileFacts& facts,
                              bool* owns_name) {
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &standard,
                                    sizeof(standard))) {
    return OpenStatus::kFailed;
  }
  if (standard.DeletePending) {
    return OpenStatus::kReplaced;
  }
  static wchar_t long_path[kWidePathCapacity];
  if (!ToLongWidePath(path, long_path)) return OpenStatus::kFailed;
  const DWORD attributes = GetFileAttributesW(long_path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return OpenStatus::kFailed;
  *owns_name = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && facts.links == 1;
  return OpenStatus::kOpened;
}

// Everything OpenDestination does once the file is open, up to and
// including the emptying: the first step that fails ends it, and nothing
// before the emptying changes the file.
OpenStatus PrepareCopy(const char* path, int source, Copy* file) {
  FileFacts facts;
  if (!DescribeFile(file->file, &facts)) return OpenStatus::kFailed;
  if (source >= 0) {
    FileFacts source_facts;
    if (!DescribeFile(source, &source_facts)) return OpenStatus::kFailed;
    if (IsSameFile(facts, source_facts)) return OpenStatus::kSameAsSource;
  }
  if (!facts.regular) return stop_requested.load() ? OpenStatus::kStopped : OpenStatus::kOpened;
  const OpenStatus lock = LockAgainstOtherRuns(file->file);
  if (lock != OpenStatus::kOpened) return lock;
  const OpenStatus named = CheckNameHoldsFile(path, file->file, facts, &file->owns_name);
  if (named != OpenStatus::kOpened) return named;
  file->spare = _dup(file->file);
  if (file->spare < 0) {
    SetLastError(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_TOO_MANY_OPEN_FILES);
    return OpenStatus::kFailed;
  }
  file->regular = true;
  // The last moment at which a stop leaves the older copy as it was.
  if (stop_requested.load()) return OpenStatus::kStopped;
  // Its size is read again under the lock: another run may have written it
  // between the open and the lock.
  if (!DescribeFile(file->file, &facts)) return OpenStatus::kFailed;
  if (facts.size != 0 && _chsize_s(file->file, 0) != 0) {
    SetLastError(_doserrno != 0 ? static_cast<DWORD>(_doserrno) : ERROR_GEN_FAILURE);
    return OpenStatus::kFailed;
  }
  return OpenStatus::kOpened;
}

}  // namespace

int EndRunAsReaderLeft() { return 1; }

// Windows has no such signals: a write to a closed pipe or past a limit
// fails as it is.
void TurnWriteSignalsIntoFailures() {}

OpenStatus OpenDestination(const char* path, int source, const char* removal_failure,
                           size_t length, int* file) {
  BlockStops();
  Copy opened = {path, removal_failure, length, -1, -1, false, false};
  bool created = false;
  opened.file = OpenForWriting(path, &created);
  OpenStatus status = opened.file >= 0 ? PrepareCopy(path, source, &opened) : OpenStatus::kFailed;
  const DWORD error = GetLastError();
  if (status != OpenStatus::kOpened && opened.file >= 0) {
    // An empty file made here goes again, marked through its own handle, so
    // that no other file can be removed in its place.
    if (created && opened.regular) {
      opened.owns_name = true;
      DiscardCopy(opened, opened.file);
    }
    if (opened.spare >= 0) _close(opened.spare);
    _close(opened.file);
  }
  SetLastError(error);
  if (status == OpenStatus::kOpened) {
    copy = opened;
    guarding = true;
    *file = copy.file;
  }
  LetStopsIn();
  // The stop, let in, ends the process on the handler's thread.
  if (status == OpenStatus::kStopped) Sleep(INFINITE);
  return status;
}

FinishStatus FinishDestination(bool complete, int* close_error) {
  BlockStops();
  FinishStatus status = FinishStatus::kKept;
  // A copy that failed is emptied through its handle before it is closed;
  // one whose close reports a late failure, through the spare one.
  const bool closed = complete && CloseFile(copy.file);
  *close_error = complete && !closed ? LastSystemError() : 0;
  if (!closed) {
    status = DiscardCopy(copy, complete ? copy.spare : copy.file) ? FinishStatus::kDiscarded
                                                                 : FinishStatus::kLeftBehind;
  }
  const DWORD error = GetLastError();
  if (!closed && !complete) _close(copy.file);
  if (copy.spare >= 0) _close(copy.spare);
  SetLastError(error);
  guarding = false;
  LetStopsIn();
  return status;
}

// Windows keeps no lock files: a copy that cannot be locked is written unlocked.
int LockFileLeftBehind() { return 0; }
