// Files by descriptor, in binary: the small layer under the text streams that
// differs between POSIX systems and Windows (file_io_posix.cc and
// file_io_windows.cc; what both share is in file_io.cc). Every call reports
// its failure. Paths are UTF-8 on every platform (on POSIX systems,
// whatever bytes were given); Windows sees them as UTF-16, in their long
// "\\?\" form. The copy's own life (opening, locking, discarding) is
// destination.h's.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// The longest path, in bytes with its terminator, the platform lets a program
// open. Paths are UTF-8 text; Windows counts up to 32,767 UTF-16 units, each
// at most three bytes of UTF-8 (the file layer checks the real limit).
#ifdef _WIN32
constexpr size_t kPathCapacity = 3 * 32767 + 1;
// The system's own text files end their lines so (help and version are
// read as such).
constexpr bool kTextFilesEndInCrLf = true;
// Windows' own programs answer "/?" with their help.
constexpr bool kHelpBySlashQuestion = true;
#else
// The system's own limit: 4,096 bytes on Linux, 1,024 on macOS and the BSDs.
constexpr size_t kPathCapacity = PATH_MAX;
constexpr bool kTextFilesEndInCrLf = false;
constexpr bool kHelpBySlashQuestion = false;
#endif

enum class OpenStatus {
  kOpened,
  kFailed,
  kNotRegularFile,  // a pipe or device: never read from
  kFolder,          // a directory: never read from
  kSameAsSource,    // the destination is the source file under another name
  kBusy,            // another run is writing the destination now
  kBusyElsewhere,   // a lock file from a run on another machine keeps it
  kStrangeLockFile,  // what has the lock file's name is no regular file
  kDanglingLink,    // its name is a symbolic link to nothing: no file is made there
  kReplaced,        // its name was removed, or given to another file, as it was opened
  kStopped,         // a stop arrived before anything was changed
};

// What the tool needs to know of an open file.
struct FileFacts {
  bool regular;
  int64_t size;
  uint64_t device;  // with `index`, tells one regular file from another
  uint64_t index;
  uint64_t links;   // names the file has
  bool folder;
  int64_t modified;  // last written, in seconds since 1970-01-01 00:00 UTC
};

// False when the facts cannot be read.
bool DescribeFile(int file, FileFacts* facts);

// Whether the facts are of the same regular file.
bool IsSameFile(const FileFacts& first, const FileFacts& second);

// Whether two open descriptors are the same regular file; false when either
// cannot be told.
bool IsSameFile(int first, int second);

// Opens `path` for reading, whatever kind of file it is; -1 on failure.
// Never blocks, even on a pipe.
int OpenForReading(const char* path);

// Opens a regular file for reading. Never blocks, even on a pipe, and opens
// nothing but a regular file: anything else is closed again at once, and
// kNotRegularFile or kFolder tells what it was.
OpenStatus OpenSourceFile(const char* path, int* file);

// Creates `path`, or empties it, for writing only, with none of the
// destination's guards: for the benchmark's plain copy and for tests.
// Returns the descriptor, or -1.
int CreateFileForWriting(const char* path);

// Reads up to `capacity` bytes; returns how many (0 at the end) or -1.
int64_t ReadFileBytes(int file, char* into, size_t capacity);

// Reads exactly `length` bytes, however few each read gives; false on an
// error or when the file ends sooner (LastSystemError then gives 0).
bool ReadFileBytesFully(int file, char* into, size_t length);

// Writes some of `length` bytes; returns how many, or -1 on an error.
int64_t WriteSomeBytes(int file, const char* data, size_t length);

// Writes all of `length` bytes, retrying short writes; false on any error.
bool WriteFileBytes(int file, const char* data, size_t length);

// Whether the last call that failed on this thread failed as a pipe (or
// FIFO) had no reader left.
bool LastFailureWasClosedPipe();

// Why the last call that failed on this thread failed, as the system's own
// code (errno on POSIX systems, the system's error code on Windows), so
// that a failure can be told to the user with the system's reason. 0 where
// no call failed: the tool found the failure itself.
int LastSystemError();

// Sets what LastSystemError gives on this thread: to carry a failure from
// the I/O thread to the main thread, or past the calls that clean up
// after it.
void SetLastSystemError(int code);

// The system's text for `code` ("No such file or directory"), as UTF-8,
// without a closing period or line end, cut to fit `capacity` bytes with
// its terminator.
void DescribeSystemError(int code, char* text, size_t capacity);

// Moves to `offset` bytes from the start; false on failure.
bool SeekFile(int file, int64_t offset);

// The size in bytes, or -1 when it cannot be read.
int64_t GetFileSize(int file);

// False when the system reports an error on closing (a late write failure).
// Never retried: the descriptor is released whatever the answer.
bool CloseFile(int file);

// Standard output, made ready to take a copy's bytes as they are (on
// Windows, out of the console's text mode).
int StandardOutputForCopy();

// Writes to standard output as raw bytes, with no line-end translation.
// False when not every byte could be written.
bool WriteStandardOutput(const char* data, size_t length);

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
