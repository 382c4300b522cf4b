// What one trace's run is asked and works with, and how it tells a failure:
// shared by the steps of a run, which know nothing of the command line.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "file_io.h"
#include "messages.h"
#include "reasons.h"
#include "run_zone.h"
#include "stamp_format.h"
#include "start_time.h"
#include "survey.h"
#include "text_stream.h"
#include "trace_form.h"

// The messages a failed run writes first, as scripts know them.
inline constexpr char kNoFileName[] = " Please assign file name!\n";
inline constexpr char kInvalidFileName[] = " Invalid file name!\n";
inline constexpr char kSourceNotOpened[] = " Failed to open source file!\n";
inline constexpr char kNoStartTime[] = " Failed to parse DSP trace start time stamp!\n";
inline constexpr char kDestinationNotCreated[] = " Failed to create destination file!\n";
inline constexpr char kSourceNotRead[] = " Failed to read source file!\n";
inline constexpr char kDestinationNotWritten[] = " Failed to write destination file!\n";
inline constexpr char kDestinationNotRemoved[] = " Failed to remove incomplete destination file!\n";
inline constexpr char kTracesNotListed[] = " Not enough memory to list the traces!\n";

// How messages name the standard streams.
inline constexpr char kStandardInputName[] = "standard input";
inline constexpr char kStandardOutputName[] = "standard output";

// Help, version and --check are read by people and other tools on the same
// system, so their lines end as that system's text files do.
#ifdef _WIN32
inline constexpr bool kTextFilesEndInCrLf = true;
#else
inline constexpr bool kTextFilesEndInCrLf = false;
#endif

// Where a run's messages go, what they name, and the buffer they are
// formed in: the one place that knows.
struct Messages {
  bool to_standard_error;  // the copy itself goes to standard output
  const char* trace_name;  // when several traces are stamped
  MessageText* text;
};

// Writes a message, each LF as CR LF as a console in text mode would. One
// that standard output cannot take (a closed pipe, a full disk) goes to
// standard error instead, so that a failure is never silent.
void Report(const Messages& messages, const char* message);

// Writes "tracestamp: NAME: reason" on standard error, after the message
// that says what failed: the message stays as scripts know it, and the
// reason is where people and logs look for one.
void ReportReason(const Messages& messages, const char* name, const Reason& reason);

// How one trace is stamped, and which of how many it is.
struct TraceRun {
  StampFormat format;
  const RunZone& zone;
  bool check;
  uint16_t year;            // the anchors' year as named; 0: by the file's time
  const char* output;       // null: beside the trace; "-": standard output
  bool to_standard_output;  // `output` is "-"
  bool output_folder;       // the copy goes into the folder `output`
  bool keep_time;           // the copy takes the trace's modification time
  bool earlier;             // an anchor of two readings is read as the earlier
  ClosedStreams closed;     // the standard streams the run was started with closed
  Messages messages;
  int number;
  int count;
};

// What one trace's run works with, made once for all the traces: fixed in
// size, but larger than some main stacks allow (Windows gives 1 MiB).
struct Workspace {
  MessageText message_text;
  TextReader reader;
  TextWriter writer;
  char destination_path[kPathCapacity];
  // Formed before the copy is opened, for a stop that cannot discard it.
  MessageText removal_failure;
  TraceAnchor anchor;
  // The whole trace as read before it was stamped dump by dump, or the
  // anchors before the last that its stamping went past.
  TraceSurvey survey;
  bool surveyed;
  EarlierAnchors earlier_anchors;
  // The source as the run reads it: up to its size when the run began, so
  // that what is appended meanwhile is never taken for the trace's.
  SourceStretch source;
};

// One trace's run: what it was asked, where it works, and its source, which
// StampOneTrace opens and closes, and nothing else does.
struct OneTrace {
  const TraceRun& run;
  Workspace* work;
  const char* source_path;
  int source;
  FileFacts facts;  // the source's, as the run began
  // The file the copy may not be: the source, or for a trace read through
  // a spool the file it was read from (tracestamp - -o t.log < t.log).
  int original;
  // The facts whose time dates the anchor and --keep-time keeps: the
  // source's own, or the file read through the spool; null for standard
  // input, which has no file time (the year then comes from the clock).
  const FileFacts* dated_by;
  bool drop_gz;  // a gzip trace: named NAME.gz, its copy is NAME.txt
  // How it arrived: from standard input, and in which form.
  bool standard_input;
  TraceForm form;
};

// A failure of one trace's run: its message, then why, naming `name` (the
// trace, or the copy); status 1.
int Fail(const TraceRun& run, const char* message, const char* name, const Reason& reason);
