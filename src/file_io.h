// Files by descriptor, in binary: the small layer under the text streams that
// differs between POSIX systems and Windows. Every call reports its failure.
// Paths are UTF-8 on every platform (on POSIX systems, whatever bytes were
// given); Windows sees them as UTF-16, in their long "\\?\" form.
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
constexpr size_t kWidePathCapacity = 32768;  // the limit and a terminator

// Windows paths are UTF-16 and, in their plain form, at most 259 characters
// long: this gives the "\\?\" form of the full path of `path` (UTF-8), which
// reaches the system's limit. False when `path` is no UTF-8 text or its long
// form is past the limit.
bool ToLongWidePath(const char* path, wchar_t (&long_path)[kWidePathCapacity]);
#else
// The system's own limit: 4,096 bytes on Linux, 1,024 on macOS and the BSDs.
constexpr size_t kPathCapacity = PATH_MAX;
constexpr bool kTextFilesEndInCrLf = false;
#endif

enum class OpenStatus {
  kOpened,
  kFailed,
  kNotRegularFile,  // a directory, pipe or device: never read from or written to
  kSameAsSource,    // the destination is the source file under another name
  kBusy,            // another run is writing the destination now
};

// Opens a regular file for reading. Never blocks, even on a pipe, and opens
// nothing but a regular file: anything else is closed again at once.
OpenStatus OpenSourceFile(const char* path, int* file);

// A destination open for writing, and what undoing an unfinished copy in it
// takes.
struct Destination {
  int file;
  // A second descriptor of the same file, so that the copy can still be
  // emptied once `file` is closed (a close can report a late write failure)
  // or, in a stop, turned away from the file.
  int spare;
  bool regular;    // a regular file: emptied before the copy, and after a failed one
  bool owns_name;  // the path names this file alone (no symbolic or hard link)
};

// Opens `path` for writing, creating it when missing, and empties it. Fails,
// leaving the file as it was, unless the tool can learn what the file is
// and, for a regular file, lock it against other runs of the tool, check
// that the path still names it, and empty it. The same file as `source`
// (through a link, say) gives kSameAsSource and is left unchanged; a
// negative `source` is compared with nothing. Never blocks on a pipe that
// has no reader. A device such as /dev/null may be written to, but is not
// emptied.
OpenStatus OpenDestinationFile(const char* path, int source, Destination* destination);

// Closes both descriptors of a finished copy. False when closing `file`
// reports an error (a late write failure).
bool CloseDestinationFile(const Destination& destination);

// Undoes an unfinished copy in `destination`, whose `file` is already closed
// when `file_closed`: empties it through its descriptor, so that nothing left
// behind can pass for a stamped trace, and then removes its name when the
// name is the file's alone (a link stays, and so does a device). Closes the
// descriptors. False when something that passes for a copy may be left: the
// name could not be removed, or a file kept under a link not emptied.
bool DiscardDestination(const char* path, const Destination& destination, bool file_closed);

// Whether two open descriptors are the same file; false when either cannot
// be told.
bool IsSameFile(int first, int second);

// Reads up to `capacity` bytes; returns how many (0 at the end) or -1.
int64_t ReadFileBytes(int file, char* into, size_t capacity);

// Reads exactly `length` bytes, however few each read gives; false on an
// error or when the file ends sooner.
bool ReadFileBytesFully(int file, char* into, size_t length);

// Writes all of `length` bytes, retrying short writes; false on any error.
bool WriteFileBytes(int file, const char* data, size_t length);

// Whether the last call that failed on this thread failed as a pipe (or
// FIFO) had no reader left.
bool LastFailureWasClosedPipe();

// Moves to `offset` bytes from the start; false on failure.
bool SeekFile(int file, int64_t offset);

// The size in bytes, or -1 when it cannot be read.
int64_t GetFileSize(int file);

// When the file was last written, in seconds since 1970-01-01 00:00 UTC;
// false when that cannot be read.
bool GetFileModificationTime(int file, int64_t* seconds);

// False when the system reports an error on closing (a late write failure).
// Never retried: the descriptor is released whatever the answer.
bool CloseFile(int file);

// Standard output, made ready to take a copy's bytes as they are (on
// Windows, out of the console's text mode).
int StandardOutputForCopy();

// Writes to standard output as raw bytes, with no line-end translation.
// False when not every byte could be written.
bool WriteStandardOutput(const char* data, size_t length);

// Where console programs expand wildcards themselves (Windows), calls
// `take` with the path of each regular file that `pattern` matches, a path
// whose last part holds "*" or "?", in the order the system lists them; the
// path is valid only during the call. Gives the number of matches, 0 when
// `pattern` is no pattern or matches nothing, and -1 as soon as `take`
// returns false. Elsewhere the shell has expanded them already: always 0.
int ListWildcardMatches(const char* pattern, bool (*take)(const char* path, void* context),
                        void* context);

// How many processors this process may run on (at least 1).
int CountUsableProcessors();

// Writes to standard error as raw bytes; failures are ignored.
void WriteStandardError(const char* data, size_t length);

// Whether standard error is a terminal (a console window on Windows).
bool IsStandardErrorTerminal();

// Whether the tool is the foreground job of the terminal on standard error
// (always, on Windows).
bool IsForegroundOnTerminal();

// The columns of the terminal on standard error, or 0 when unknown.
int TerminalWidth();

// When the tool has a console window of its own, which closes when it ends
// (started from Explorer, or by dropping a file on it), waits for a key so
// that what it printed can be read. Does nothing anywhere else.
void WaitForKeyIfConsoleClosesWithUs();
