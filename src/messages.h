// The text of the tool's messages, formed in fixed buffers that no name,
// however long, can overflow.
#pragma once

#include <cstddef>

// The most of a name (a trace's path, an argument) that a message shows.
constexpr size_t kMessageNameLength = 1024;
// Room for the longest text the tool prints, the usage, with CR LF line ends.
constexpr size_t kMessageCapacity = 12288;

struct MessageText {
  char text[kMessageCapacity];
  size_t length;
};

// Forms `text`, each LF as CR LF when `crlf`, after `name` and ":" when
// `name` is not null. A name longer than kMessageNameLength bytes is shown
// as "..." and its last bytes (where a path names its file), from the start
// of a UTF-8 character. Text past the buffer's end is left out.
void FormMessage(const char* name, const char* text, bool crlf, MessageText* message);

// Forms "tracestamp: ARGUMENT PROBLEM; see tracestamp --help" and a LF, the
// argument shown as a name is, and an empty one as "".
void FormUsageError(const char* argument, const char* problem, MessageText* message);

// Forms "tracestamp: NAME: REASON" and a LF, the name shown as above, or
// "tracestamp: REASON" when `name` is null: why a failure happened, for
// standard error, as command-line tools say it.
void FormReason(const char* name, const char* reason, MessageText* message);
