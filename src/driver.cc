#include "driver.h"

#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "stamp.h"
#include "start_time.h"
#include "stop_guard.h"

namespace {

constexpr char kNoFileName[] = " Please assign file name!\n";
constexpr char kInvalidFileName[] = " Invalid file name!\n";
constexpr char kSourceNotOpened[] = " Failed to open source file!\n";
constexpr char kNoStartTime[] = " Failed to parse DSP trace start time stamp!\n";
constexpr char kDestinationNotCreated[] = " Failed to create destination file!\n";
constexpr char kSourceNotRead[] = " Failed to read source file!\n";
constexpr char kDestinationNotWritten[] = " Failed to write destination file!\n";

// Prints a message as a console in text mode would, each LF as CR LF, and
// gives the exit status of a failed run.
int ReportFailure(const char* message) {
  char text[2 * sizeof(kNoStartTime)];
  size_t length = 0;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n') text[length++] = '\r';
    text[length++] = *c;
  }
  WriteStandardOutput(text, length);
  WaitForKeyIfConsoleClosesWithUs();
  return 1;
}

// Fixed in size, but larger than some main stacks allow (Windows gives 1 MiB).
TextReader source_reader;
TextWriter destination_writer;
char destination_path[kPathCapacity];

}  // namespace

int RunTraceStamp(int argc, const char* const* argv) {
  if (argc < 2) return ReportFailure(kNoFileName);
  const char* const source_path = argv[1];
  if (source_path == nullptr || strlen(source_path) < 3) return ReportFailure(kInvalidFileName);

  int source;
  if (OpenSourceFile(source_path, &source) != OpenStatus::kOpened) {
    return ReportFailure(kSourceNotOpened);
  }
  InitTextReader(&source_reader, source);
  SYSTEMTIME local_now;
  GetLocalTime(&local_now);
  FILETIME start_time;
  if (!FindTraceStartTime(&source_reader, local_now, &start_time)) {
    CloseFile(source);
    return ReportFailure(kNoStartTime);
  }

  // The destination is the whole source path with ".txt", or nothing: a cut
  // path could name the source itself or some other file.
  const int path_length =
      snprintf(destination_path, sizeof(destination_path), "%s.txt", source_path);
  if (path_length < 0 || static_cast<size_t>(path_length) >= sizeof(destination_path)) {
    CloseFile(source);
    return ReportFailure(kDestinationNotCreated);
  }
  if (!SeekTextReader(&source_reader, 0)) {
    CloseFile(source);
    return ReportFailure(kSourceNotRead);
  }
  int destination;
  if (OpenGuardedDestination(destination_path, source, &destination) != OpenStatus::kOpened) {
    CloseFile(source);
    return ReportFailure(kDestinationNotCreated);
  }

  InitTextWriter(&destination_writer, destination);
  StampTrace(&source_reader, &destination_writer, start_time);
  CloseFile(source);
  const bool flushed = FlushTextWriter(&destination_writer);
  if (FinishGuardedDestination(destination, flushed && !source_reader.read_failed)) return 0;
  return ReportFailure(source_reader.read_failed ? kSourceNotRead : kDestinationNotWritten);
}
