// The text of the tool's messages, formed in fixed buffers that no name,
// however long, can overflow.
#pragma once

#include <cstddef>

// The most of a name (a trace's path, an argument) that a message shows.
constexpr size_t kMessageNameLength = 1024;
// Room for the longest text the tool prints, a --check report (see
// check_report.h), with CR LF line ends.
constexpr size_t kMessageCapacity = 65536;

struct MessageText {
  char text[kMessageCapacity];
  size_t length;
};

// `text`, `length` bytes from outside (a name, a line of a trace, a zone
// or an option's value), as it may stand on one line of a terminal or a
// log: given as it is when nothing in it can act on a terminal or the
// text's layout; otherwise in double quotes, with each C0 control written
// as \n, \r, \t or \xHH, each byte that is no UTF-8 (a raw 0x9B is the
// 8-bit CSI) as \xHH, each C1 control, DEL and format character that
// reorders or breaks lines (bidi marks, embeddings, overrides, isolates,
// the line and paragraph separators) as \u{HHHH} or \xHH, and each " and
// \ after a \, so that none of it can move a terminal's cursor, start a
// line, turn text around or pass for the tool's own words. Into
// `out`, cut at a whole escape to `capacity` bytes (at least 3) with a
// terminator; gives its length.
size_t ShowSafely(const char* text, size_t length, char* out, size_t capacity);

// Room for a name as ShowName shows it: "...", each byte as up to four,
// the quotes and a terminator.
constexpr size_t kShownNameCapacity = 3 + 4 * kMessageNameLength + 3;

// `name` as every message and report shows it: a name longer than
// kMessageNameLength bytes as "..." and its last bytes (where a path names
// its file), from the start of a UTF-8 character; shown safely
// (ShowSafely). Into `out` of kShownNameCapacity bytes; gives its length.
size_t ShowName(const char* name, char (&out)[kShownNameCapacity]);

// Forms `text`, each LF as CR LF when `crlf`, after `name` and ":" when
// `name` is not null; the name as ShowName shows it. Text past the
// buffer's end is left out.
void FormMessage(const char* name, const char* text, bool crlf, MessageText* message);

// Forms "tracestamp: ARGUMENT PROBLEM; see tracestamp --help" and a LF, the
// argument shown as a name is, and an empty one as "".
void FormUsageError(const char* argument, const char* problem, MessageText* message);

// Forms "tracestamp: NAME: REASON" and a LF, the name shown as above, or
// "tracestamp: REASON" when `name` is null: why a failure happened, for
// standard error, as command-line tools say it.
void FormReason(const char* name, const char* reason, MessageText* message);
