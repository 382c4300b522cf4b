// The forms a trace arrives in besides plain text: gzip, as traces are
// kept and sent; UTF-16, as Windows PowerShell 5 writes with ">"; the
// other compressed forms, told by name. A trace in a form the tool reads
// is first turned into plain UTF-8 text in a spool file of the run's own,
// which is then stamped like any trace: the anchor search reads the end
// first, and neither a gzip stream nor a pipe can be read from its end.
#pragma once

#include <cstddef>

#include "byte_stream.h"

enum class TraceForm {
  kText,     // as it is: ASCII or UTF-8, with or without a byte-order mark
  kGzip,     // gzip (RFC 1952), whatever it holds
  kUtf16Le,  // UTF-16 with its byte-order mark, little-endian
  kUtf16Be,  // and big-endian
  kUnread,   // a compressed form the tool does not read
};

// The most of a trace's first bytes that RecognizeTraceForm looks at.
constexpr size_t kFormBytes = 10;

// What `length` first bytes (at most kFormBytes) say the trace is; with
// kUnread, in `*reason`, why it is not read, naming the form and how to
// unpack it.
TraceForm RecognizeTraceForm(const char* first, size_t length, const char** reason);

enum class SpoolStatus {
  kDone,
  kReadFailed,   // reading the trace failed: the error says why
  kWriteFailed,  // writing the spool failed: the error says why
  kNotRead,      // damaged gzip, no valid UTF-16, or a form not read: `reason` says
};

struct SpoolResult {
  SpoolStatus status;
  SystemError error;
  const char* reason;  // with kNotRead: the words after "NAME: "
  TraceForm form;      // the form the trace arrived in
};

// Reads the trace from `source` to its end and writes it to `spool` as the
// text it holds: unpacked where it is gzip, and where it (or what the gzip
// holds) is UTF-16, turned into UTF-8, its byte-order mark with it. Text
// is copied as it stands. In fixed memory, a block at a time.
SpoolResult SpoolTraceText(ByteSource source, ByteSink spool);
