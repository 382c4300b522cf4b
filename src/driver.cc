#include "driver.h"

#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "progress.h"
#include "stamp.h"
#include "start_time.h"
#include "stop_guard.h"
#include "writer_thread.h"

namespace {

constexpr char kNoFileName[] = " Please assign file name!\n";
constexpr char kInvalidFileName[] = " Invalid file name!\n";
constexpr char kSourceNotOpened[] = " Failed to open source file!\n";
constexpr char kNoStartTime[] = " Failed to parse DSP trace start time stamp!\n";
constexpr char kDestinationNotCreated[] = " Failed to create destination file!\n";
constexpr char kSourceNotRead[] = " Failed to read source file!\n";
constexpr char kDestinationNotWritten[] = " Failed to write destination file!\n";
constexpr char kDestinationNotRemoved[] = " Failed to remove incomplete destination file!\n";

constexpr char kVersion[] = "tracestamp " TRACESTAMP_VERSION "\n";
constexpr char kUsage[] =
    "Usage: tracestamp TRACE\n"
    "       tracestamp --help | -h | --version\n"
    "\n"
    "Stamps a DSP trace with wall-clock times. Finds the anchor line\n"
    "\"Host trace dump timestamp is M/D h:m:s.ms\" in the last 512 bytes of TRACE,\n"
    "takes the line before it to have been written at that moment, and writes\n"
    "TRACE.txt beside TRACE: a copy with the time of day (HH:MM:SS.mmm) before\n"
    "every timed line (a blank, then minutes:seconds.milliseconds). The year is\n"
    "the local clock's. Line ends in the copy are CR LF. A 0x1A byte is copied\n"
    "like any other, a leading UTF-8 byte-order mark is kept with the first line\n"
    "judged as if it were not there, and the line before the anchor is read\n"
    "whole even when the anchor begins exactly 512 bytes before the end.\n"
    "\n"
    "Prints nothing and exits with 0 on success. On a failure prints one line on\n"
    "standard output and exits with 1:\n"
    "  Please assign file name!                     no TRACE given\n"
    "  Invalid file name!                           TRACE is under 3 characters\n"
    "  Failed to open source file!                  TRACE is missing, unreadable\n"
    "                                               or not a regular file\n"
    "  Failed to parse DSP trace start time stamp!  no usable anchor line\n"
    "  Failed to create destination file!           TRACE.txt cannot be written,\n"
    "                                               or another run is writing it\n"
    "  Failed to read source file!                  reading failed, or TRACE was\n"
    "                                               cut short while it was read\n"
    "  Failed to write destination file!            writing failed (a full disk)\n"
    "  Failed to remove incomplete destination file!  on a second line: the copy\n"
    "                                               is left, empty\n"
    "A copy that could not be finished is emptied and removed (a link stays, the\n"
    "file behind it emptied), and so is one whose run is stopped (Ctrl+C,\n"
    "SIGTERM): the run then ends as the stop asks.\n"
    "\n"
    "More in the manual page tracestamp(1) and in README.md, installed with it.\n";

// Text as it goes out, each LF as CR LF when `crlf` is set.
struct Lines {
  char text[2 * sizeof(kUsage)];
  size_t length;
};

void FormLines(const char* text, bool crlf, Lines* lines) {
  lines->length = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' && crlf) lines->text[lines->length++] = '\r';
    lines->text[lines->length++] = *c;
  }
}

// Writes `text` to standard output. A message that standard output cannot
// take (a closed pipe, a full disk) goes to standard error instead, so that
// a failure is never silent.
void PrintLines(const char* text, bool crlf) {
  Lines lines;
  FormLines(text, crlf, &lines);
  if (!WriteStandardOutput(lines.text, lines.length)) WriteStandardError(lines.text, lines.length);
}

// Prints a message as a console in text mode would, each LF as CR LF, and
// gives the exit status of a failed run.
int ReportFailure(const char* message) {
  PrintLines(message, true);
  WaitForKeyIfConsoleClosesWithUs();
  return 1;
}

// A copy that could not be discarded is reported on a line of its own,
// after what went wrong.
int ReportFailureToFinish(const char* message, FinishStatus finish) {
  if (finish != FinishStatus::kLeftBehind) return ReportFailure(message);
  PrintLines(message, true);
  return ReportFailure(kDestinationNotRemoved);
}

// Help and version are read by people and other tools on the same system,
// so their lines end as that system's text files do.
int PrintInformation(const char* text) {
#ifdef _WIN32
  PrintLines(text, true);
#else
  PrintLines(text, false);
#endif
  return 0;
}

// Fixed in size, but larger than some main stacks allow (Windows gives 1 MiB).
TextReader source_reader;
TextWriter destination_writer;
char destination_path[kPathCapacity];
// Formed before the copy is opened, for a stop that cannot discard it.
Lines removal_failure;

}  // namespace

int RunTraceStamp(int argc, const char* const* argv) {
  if (argc < 2) return ReportFailure(kNoFileName);
  const char* const source_path = argv[1];
  if (source_path == nullptr) return ReportFailure(kInvalidFileName);
  // Only these exact spellings, and only first: a trace really named --help
  // is stamped when given as ./--help.
  if (strcmp(source_path, "--help") == 0 || strcmp(source_path, "-h") == 0) {
    return PrintInformation(kUsage);
  }
  if (strcmp(source_path, "--version") == 0) return PrintInformation(kVersion);
  if (strlen(source_path) < 3) return ReportFailure(kInvalidFileName);

  int source;
  const OpenStatus opened = OpenSourceFile(source_path, &source);
  if (opened != OpenStatus::kOpened) return ReportFailure(kSourceNotOpened);
  // The size when the run began: a source that ends sooner was cut short
  // while it was read, and its copy would be too.
  const int64_t source_size = GetFileSize(source);
  InitTextReader(&source_reader, source);
  SYSTEMTIME local_now;
  GetLocalTime(&local_now);
  FILETIME start_time;
  if (source_size < 0 || !FindTraceStartTime(&source_reader, local_now, &start_time)) {
    CloseFile(source);
    const bool read_failed = source_size < 0 || source_reader.read_failed;
    return ReportFailure(read_failed ? kSourceNotRead : kNoStartTime);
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
  FormLines(kDestinationNotRemoved, true, &removal_failure);
  Destination destination;
  if (OpenGuardedDestination(destination_path, source, removal_failure.text,
                             removal_failure.length, &destination) != OpenStatus::kOpened) {
    CloseFile(source);
    return ReportFailure(kDestinationNotCreated);
  }

  InitTextWriter(&destination_writer, destination.file);
  if (IsWriterThreadWorthIt(source_size)) MoveWritingToAThread(&destination_writer);
  Progress progress;
  StartProgress(&progress, source_size);
  source_reader.progress = &progress;
  StampTrace(&source_reader, &destination_writer, start_time);
  ClearProgress(&progress);
  CloseFile(source);
  const bool flushed = FlushTextWriter(&destination_writer);
  const bool cut_short = source_reader.bytes_read < source_size;
  const bool read_whole = !source_reader.read_failed && (!flushed || !cut_short);
  const FinishStatus finish = FinishGuardedDestination(destination, flushed && read_whole);
  if (finish == FinishStatus::kKept) return 0;
  return ReportFailureToFinish(read_whole ? kDestinationNotWritten : kSourceNotRead, finish);
}
