// Files by descriptor, in binary: the small layer under the text streams that
// differs between POSIX systems and Windows (file_io_posix.cc and
// file_io_windows.cc; what both share is in file_io.cc). Every call that
// can fail returns its failure as a SystemError. Paths are UTF-8 on every
// platform (on POSIX systems, whatever bytes were given); Windows sees them
// as UTF-16, in their long "\\?\" form. The copy's own life (making,
// putting in place, discarding) is destination.h's.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "system_error.h"

// The longest path, in bytes with its terminator, the platform lets a program
// open. Paths are UTF-8 text; Windows counts up to 32,767 UTF-16 units, each
// at most three bytes of UTF-8 (the file layer checks the real limit).
#ifdef _WIN32
constexpr size_t kPathCapacity = 3 * 32767 + 1;
#else
// The system's own limit: 4,096 bytes on Linux, 1,024 on macOS and the BSDs.
constexpr size_t kPathCapacity = PATH_MAX;
#endif

// What the tool needs to know of an open file.
struct FileFacts {
  bool regular;
  int64_t size;
  uint64_t device;  // with `index`, tells one regular file from another
  uint64_t index;
  uint64_t links;  // names the file has
  bool folder;
  int64_t modified;               // last written, in seconds since 1970-01-01 00:00 UTC
  int32_t modified_milliseconds;  // and the milliseconds past that second
  // When it was last written and last changed in any way, as finely as the
  // system keeps them, in its own units (0 where it keeps none): to tell
  // whether a file changed between two looks.
  uint64_t write_stamp;
  uint64_t change_stamp;
  // Who may read and write it, as POSIX systems keep it (0 on Windows).
  uint32_t permissions;  // the mode's permission bits
  uint32_t owner;
  uint32_t group;
};

SystemError DescribeFile(int file, FileFacts* facts);

// Whether the facts are of the same regular file.
bool IsSameFile(const FileFacts& first, const FileFacts& second);

// Whether two open descriptors are the same regular file; false when either
// cannot be told.
bool IsSameFile(int first, int second);

// Opens `path` for reading, whatever kind of file it is, into `*file`.
// Never blocks, even on a pipe.
SystemError OpenForReading(const char* path, int* file);

// What opening a trace found.
enum class SourceStatus {
  kOpened,
  kFailed,          // a call failed: the error says why
  kNotRegularFile,  // a pipe or device: never read from
  kFolder,          // a directory: never read from
};

struct SourceOpening {
  SourceStatus status;
  SystemError error;  // with kFailed
};

// Opens a regular file for reading into `*file`. Never blocks, even on a
// pipe, and keeps nothing open but a regular file: anything else is closed
// again at once, and the status tells what it was.
SourceOpening OpenSourceFile(const char* path, int* file);

// Reads up to `capacity` bytes; `*count` is how many, 0 at the end.
SystemError ReadFileBytes(int file, char* into, size_t capacity, size_t* count);

// Writes some of `length` bytes; `*written` is how many.
SystemError WriteSomeBytes(int file, const char* data, size_t length, size_t* written);

// Writes all of `length` bytes, retrying short writes.
SystemError WriteFileBytes(int file, const char* data, size_t length);

// Whether `error` is that of a write to a pipe (or FIFO) with no reader left.
bool IsClosedPipe(SystemError error);

// Whether `error` says that a path names no file (or a folder on its way
// is none).
bool IsMissingFile(SystemError error);

// Whether `path` names a folder. False when it cannot be told.
bool IsFolder(const char* path);

// The system's text for `error` ("No such file or directory"), as UTF-8,
// without a closing period or line end, cut to fit `capacity` bytes with
// its terminator.
void DescribeSystemError(SystemError error, char* text, size_t capacity);

// Sets when `file` was last written to `write_stamp`, in the system's own
// units as DescribeFile gives them, and leaves its last access as it is.
SystemError SetModificationStamp(int file, uint64_t write_stamp);

// Moves to `offset` bytes from the start.
SystemError SeekFile(int file, int64_t offset);

// Cuts `file` to its first `length` bytes; its position stays where it was.
SystemError CutFile(int file, int64_t length);

// Writes the bytes of `from`, a regular file, from its start to its end, to
// `to`, whatever kind of file that is: handed on by the kernel where the
// system can (Linux's sendfile, to a pipe, a file or most devices), else
// read into `buffer`, `capacity` bytes at a time, and written. Moves
// `from`'s position.
SystemError SendWholeFile(int from, int to, char* buffer, size_t capacity);

// SendWholeFile's way through `buffer`, from `offset` bytes on: for the
// systems' files.
SystemError CopyFileThroughBuffer(int from, int64_t offset, int to, char* buffer, size_t capacity);

// Reports an error on closing (a late write failure). Never retried: the
// descriptor is released whatever the answer.
SystemError CloseFile(int file);

// Which of the standard streams the run was started with closed.
struct ClosedStreams {
  bool input;
  bool output;
  bool error;
};

// Finds which standard streams are closed and, on POSIX systems, gives each
// such descriptor (0, 1, 2) the null device, so that no file the run opens
// takes its number and is read or written as that stream. Called once,
// before any file is opened.
ClosedStreams GuardStandardStreams();

// Standard output, made ready to take a copy's bytes as they are (on
// Windows, out of the console's text mode).
int StandardOutputForCopy();

// Standard input, made ready to give its bytes as they are (on Windows,
// out of the console's text mode).
int StandardInputForTrace();

// Makes a file for reading and writing, into `*file`, in `folder` (null:
// the system's folder for temporary files), that no other program can open
// by a name and that is gone when its descriptor is closed or the process
// ends, however it ends: on Linux a file with no name at all; elsewhere
// one whose name is removed at once (POSIX) or that the system deletes on
// its close (Windows).
SystemError CreateSpoolFile(const char* folder, int* file);

// Writes to standard output as raw bytes, with no line-end translation.
SystemError WriteStandardOutput(const char* data, size_t length);

// Writes to standard error as raw bytes; failures are ignored. Safe in a
// signal handler.
void WriteStandardError(const char* data, size_t length);

// Where console programs expand wildcards themselves (Windows), calls
// `take` with the path of each regular file that `pattern` matches, a path
// whose last part holds "*" or "?", in the order the system lists them; the
// path is valid only during the call. Gives the number of matches, 0 when
// `pattern` is no pattern or matches nothing, and -1 as soon as `take`
// returns false. Elsewhere the shell has expanded them already: always 0.
int ListWildcardMatches(const char* pattern, bool (*take)(const char* path, void* context),
                        void* context);
