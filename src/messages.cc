#include "messages.h"

#include <cstdint>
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

// One unit of text from outside: a character of valid UTF-8, its code
// point and bytes, or one byte that begins none (`code` -1).
struct Unit {
  int32_t code;
  size_t length;
};

Unit NextUnit(const char* text, size_t length, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  const size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (size == 0 || lead > 0xF4 || at + size > length) return {-1, 1};
  int32_t code = lead & (0x7F >> size);
  for (size_t k = 1; k < size; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {-1, 1};
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // Overlong forms, surrogates and what lies past Unicode are no UTF-8.
  const int32_t least = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
  if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {-1, 1};
  return {code, size};
}

// Whether a terminal or a text's layout may act on `unit`: a byte that is
// no UTF-8 (a raw 0x9B is the 8-bit CSI), a C0 or C1 control or DEL, and
// the format characters that reorder text or break its lines (the bidi
// marks, embeddings, overrides and isolates, the line and paragraph
// separators).
bool ActsOnTerminal(const Unit& unit) {
  const int32_t c = unit.code;
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `unit`, of the bytes at `text`, as ShowSafely writes it between quotes:
// as it is, a short escape, \xHH for a byte, \u{HHHH} for a character.
// Gives its length, at most 8.
size_t Escape(const char* text, const Unit& unit, char (&escape)[12]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char c = text[0];
  const char short_form = c == '\n'   ? 'n'
                          : c == '\r' ? 'r'
                          : c == '\t' ? 't'
                          : c == '"'  ? '"'
                          : c == '\\' ? '\\'
                                      : '\0';
  if (unit.length == 1 && short_form != '\0') {
    escape[0] = '\\';
    escape[1] = short_form;
    return 2;
  }
  if (!ActsOnTerminal(unit)) {
    memcpy(escape, text, unit.length);
    return unit.length;
  }
  if (unit.code < 0x80) {
    const unsigned char byte = static_cast<unsigned char>(c);
    escape[0] = '\\';
    escape[1] = 'x';
    escape[2] = kHex[byte >> 4];
    escape[3] = kHex[byte & 15];
    return 4;
  }
  size_t used = 0;
  escape[used++] = '\\';
  escape[used++] = 'u';
  escape[used++] = '{';
  bool leading = true;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (unit.code >> shift) & 15;
    if (leading && digit == 0 && shift > 0) continue;
    leading = false;
    escape[used++] = kHex[digit];
  }
  escape[used++] = '}';
  return used;
}

}  // namespace

size_t ShowSafely(const char* text, size_t length, char* out, size_t capacity) {
  bool plain = true;
  for (size_t i = 0; i < length && plain;) {
    const Unit unit = NextUnit(text, length, i);
    plain = !ActsOnTerminal(unit);
    i += unit.length;
  }
  // Room for the terminator.
  const size_t room = capacity - 1;
  if (plain) {
    const size_t shown = length < room ? length : room;
    memcpy(out, text, shown);
    out[shown] = '\0';
    return shown;
  }
  size_t used = 0;
  out[used++] = '"';
  for (size_t i = 0; i < length;) {
    const Unit unit = NextUnit(text, length, i);
    char escape[12];
    const size_t escape_length = Escape(text + i, unit, escape);
    // Room for the closing quote.
    if (used + escape_length + 1 > room) break;
    memcpy(out + used, escape, escape_length);
    used += escape_length;
    i += unit.length;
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
