/*
 * Builds each message by appending pieces to one fixed buffer, whose length field is the fill mark
 * and the only sign of where the text ends, as no terminator is written. The Form functions set
 * that length to zero first, so a MessageText can be used again without clearing. Names pass
 * through ShowName and ShowSafely on their way in; other text is appended as it is, save for its
 * line ends.
 */
#include "messages.h"

#include <cstring>

namespace {

// A CR LF pair goes in whole or not at all: with one byte left, the loop ends before the LF rather
// than leave a lone CR.
void Append(MessageText* message, const char* text, size_t length, bool crlf) {
  for (size_t i = 0; i < length && message->length < kMessageCapacity; ++i) {
    if (text[i] == '\n' && crlf) {
      if (message->length + 2 > kMessageCapacity) break;
      message->text[message->length++] = '\r';
    }
    message->text[message->length++] = text[i];
  }
}

void AppendText(MessageText* message, const char* text, bool crlf) {
  Append(message, text, strlen(text), crlf);
}

void AppendName(MessageText* message, const char* name) {
  char shown[kShownNameCapacity];
  Append(message, shown, ShowName(name, shown), false);
}

// A byte below 0x20 or 0x7F: one that a terminal may act on.
bool IsControl(char c) {
  // As a plain char may be signed, a UTF-8 byte such as 0xC3 could otherwise be negative and count
  // as below 0x20.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// `c` as ShowSafely writes it between quotes; gives its length.
size_t Escape(char c, char (&escape)[4]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned char byte = static_cast<unsigned char>(c);
  char short_form = '\0';
  switch (c) {
    case '\n':
      short_form = 'n';
      break;
    case '\r':
      short_form = 'r';
      break;
    case '\t':
      short_form = 't';
      break;
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
  }
  if (short_form != '\0') {
    escape[0] = '\\';
    escape[1] = short_form;
    return 2;
  }
  if (!IsControl(c)) {
    escape[0] = c;
    return 1;
  }
  // The high and the low four bits pick a digit each: 0x1B gives \x1B.
  escape[0] = '\\';
  escape[1] = 'x';
  escape[2] = kHex[byte >> 4];
  escape[3] = kHex[byte & 15];
  return 4;
}

}  // namespace

size_t ShowSafely(const char* text, size_t length, char* out, size_t capacity) {
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) plain = !IsControl(text[i]);
  // Room for the terminator.
  const size_t room = capacity - 1;
  if (plain) {
    const size_t shown = length < room ? length : room;
    memcpy(out, text, shown);
    out[shown] = '\0';
    return shown;
  }
  // With a capacity of 8, room is 7: of three LFs two are written, as the third would need 5 + 2 +
  // 1 = 8 bytes, and the result is 6 long.
  size_t used = 0;
  out[used++] = '"';
  for (size_t i = 0; i < length; ++i) {
    char escape[4];
    const size_t escape_length = Escape(text[i], escape);
    // Room for the closing quote.
    if (used + escape_length + 1 > room) break;
    memcpy(out + used, escape, escape_length);
    used += escape_length;
  }
  out[used++] = '"';
  out[used] = '\0';
  return used;
}

size_t ShowName(const char* name, char (&out)[kShownNameCapacity]) {
  const size_t length = strlen(name);
  size_t from = 0;
  size_t used = 0;
  if (length > kMessageNameLength) {
    from = length - kMessageNameLength;
    // Not from the middle of a character: continuation bytes are 10xxxxxx.
    while (from < length && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    // The dots stand before the opening quote, if there is one. They leave 4,099 bytes of `out`:
    // 1,024 bytes at four each, two quotes and the terminator, so ShowSafely cuts nothing more.
    memcpy(out, "...", 3);
    used = 3;
  }
  return used + ShowSafely(name + from, length - from, out + used, sizeof(out) - used);
}

void FormMessage(const char* name, const char* text, bool crlf, MessageText* message) {
  message->length = 0;
  if (name != nullptr) {
    AppendName(message, name);
    AppendText(message, ":", false);
  }
  AppendText(message, text, crlf);
}

void FormUsageError(const char* argument, const char* problem, MessageText* message) {
  message->length = 0;
  AppendText(message, "tracestamp: ", false);
  // The two quotes hold no control character, so ShowSafely passes them on unchanged.
  AppendName(message, argument != nullptr && argument[0] != '\0' ? argument : "\"\"");
  AppendText(message, " ", false);
  AppendText(message, problem, false);
  AppendText(message, "; see tracestamp --help\n", false);
}

void FormReason(const char* name, const char* reason, MessageText* message) {
  message->length = 0;
  AppendText(message, "tracestamp: ", false);
  if (name != nullptr) {
    AppendName(message, name[0] != '\0' ? name : "\"\"");
    AppendText(message, ": ", false);
  }
  AppendText(message, reason, false);
  AppendText(message, "\n", false);
}
