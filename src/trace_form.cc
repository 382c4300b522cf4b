#include "trace_form.h"

#include <cstring>

#include "gzip.h"

namespace {

constexpr char kNoUtf16[] =
    "it begins with a UTF-16 byte-order mark but is no valid UTF-16 (a lone surrogate, or an odd "
    "number of bytes)";

// The compressed forms that are not read, by their first bytes.
struct UnreadForm {
  const char* magic;
  size_t length;
  const char* reason;
};

constexpr UnreadForm kUnreadForms[] = {
    {"\xFD"
     "7zXZ\0",
     6, "it is compressed with xz, which tracestamp does not read: unpack it first (xz -d)"},
    {"\x28\xB5\x2F\xFD", 4,
     "it is compressed with zstd, which tracestamp does not read: unpack it first (zstd -d)"},
    {"PK\x03\x04", 4,
     "it is a zip archive, which tracestamp does not read: unpack it first (unzip)"},
    // An empty archive, or one of several parts, begins with another record.
    {"PK\x05\x06", 4,
     "it is a zip archive, which tracestamp does not read: unpack it first (unzip)"},
    {"PK\x07\x08", 4,
     "it is a zip archive, which tracestamp does not read: unpack it first (unzip)"},
    {"\x1F\x9D", 2,
     "it is compressed with compress (.Z), which tracestamp does not read: unpack it first "
     "(uncompress, or gzip -d)"},
    {"\x04\x22\x4D\x18", 4,
     "it is compressed with lz4, which tracestamp does not read: unpack it first (lz4 -d)"},
    {"7z\xBC\xAF\x27\x1C", 6,
     "it is a 7z archive, which tracestamp does not read: unpack it first (7z x)"},
};
constexpr char kZstd[] =
    "it is compressed with zstd, which tracestamp does not read: unpack it first (zstd -d)";
constexpr char kBzip2[] =
    "it is compressed with bzip2, which tracestamp does not read: unpack it first (bzip2 -d)";

// The trace's first bytes, then the rest of its source.
struct PrefixedSource {
  ByteSource rest;
  const char* head;
  size_t head_length;
  size_t head_at;
};

// One read never mixes head and rest, so it may give less than `capacity`: a head of 10 bytes read
// 4 at a time comes as 4, 4 and 2. A count of 0 can then come only from the rest, and callers may
// take it as the end.
SystemError ReadPrefixed(const ByteSource& source, char* into, size_t capacity, size_t* count) {
  PrefixedSource* const prefixed = static_cast<PrefixedSource*>(source.state);
  if (prefixed->head_at == prefixed->head_length) {
    return prefixed->rest.read(prefixed->rest, into, capacity, count);
  }
  const size_t left = prefixed->head_length - prefixed->head_at;
  *count = left < capacity ? left : capacity;
  memcpy(into, prefixed->head + prefixed->head_at, *count);
  prefixed->head_at += *count;
  return kSucceeded;
}

// The text a trace holds, written to the spool: as it stands, or from
// UTF-16 as UTF-8. Which, its first two bytes tell.
struct TextSink {
  ByteSink spool;
  TraceForm form;  // kText, or a UTF-16; undecided while `held` is short
  bool decided;
  unsigned char held[2];
  size_t held_count;
  int odd_byte;             // the first byte of a unit cut by a write; -1 for none
  // Zero can stand for none because a high surrogate is at least 0xD800.
  uint32_t high_surrogate;  // the first of a pair, waiting; 0 for none
  bool invalid;
  // Only converted UTF-16 gathers here; plain text goes straight to the spool.
  char buffer[1 << 16];
  size_t used;
};

SystemError FlushText(TextSink* text) {
  const SystemError error = text->spool.write(text->spool, text->buffer, text->used);
  text->used = 0;
  return error;
}

// Appends the UTF-8 of `code` to the buffer.
void PutCodePoint(TextSink* text, uint32_t code) {
  // No bounds check: the caller keeps four bytes free. U+20AC takes the three-byte branch and
  // becomes E2 82 AC.
  char* out = text->buffer + text->used;
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | code >> 6);
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | code >> 12);
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | code >> 18);
    *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  text->used = static_cast<size_t>(out - text->buffer);
}

// One UTF-16 unit; a pair's halves are joined, a lone half is invalid.
void PutUnit(TextSink* text, uint32_t unit) {
  if (text->high_surrogate != 0) {
    if (unit < 0xDC00 || unit > 0xDFFF) {
      text->invalid = true;
      return;
    }
    // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    PutCodePoint(text, 0x10000 + ((text->high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
    text->high_surrogate = 0;
  } else if (unit >= 0xD800 && unit <= 0xDBFF) {
    text->high_surrogate = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    text->invalid = true;
  } else {
    PutCodePoint(text, unit);
  }
}

// Units and pairs may be cut anywhere between calls; `odd_byte` and `high_surrogate` carry the
// halves over. Invalid input ends the loop but still returns success, leaving `invalid` to tell.
SystemError WriteUtf16(TextSink* text, const unsigned char* data, size_t length) {
  const bool little = text->form == TraceForm::kUtf16Le;
  for (size_t i = 0; i < length && !text->invalid; ++i) {
    if (text->odd_byte < 0) {
      text->odd_byte = data[i];
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(text->odd_byte);
    text->odd_byte = -1;
    // Little-endian AC 20 and big-endian 20 AC both give 0x20AC.
    PutUnit(text, little ? data[i] << 8 | first : first << 8 | data[i]);
    // Room for the longest character.
    if (text->used > sizeof(text->buffer) - 4) {
      // Tested after each unit, as one adds at most four bytes: from 65,533 used of 65,536 the
      // buffer is emptied before the next.
      const SystemError error = FlushText(text);
      if (Failed(error)) return error;
    }
  }
  return kSucceeded;
}

SystemError WriteText(const ByteSink& sink, const char* data, size_t length) {
  TextSink* const text = static_cast<TextSink*>(sink.state);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  // The first two bytes decide, wherever the writes cut them.
  while (!text->decided && length > 0) {
    text->held[text->held_count++] = *bytes++;
    --length;
    if (text->held_count < 2) continue;
    text->decided = true;
    text->form = text->held[0] == 0xFF && text->held[1] == 0xFE   ? TraceForm::kUtf16Le
                 : text->held[0] == 0xFE && text->held[1] == 0xFF ? TraceForm::kUtf16Be
                                                                  : TraceForm::kText;
    // The held bytes go out ahead of the rest of this write. In UTF-16 they are the mark itself,
    // which passes as the unit FEFF and comes out as EF BB BF.
    const SystemError error =
        text->form == TraceForm::kText
            ? text->spool.write(text->spool, reinterpret_cast<const char*>(text->held), 2)
            : WriteUtf16(text, text->held, 2);
    if (Failed(error)) return error;
  }
  // Once the text is invalid, further input is swallowed as if written: an error here would be
  // reported as a failed write of the spool.
  if (length == 0 || text->invalid) return kSucceeded;
  if (text->form == TraceForm::kText) {
    return text->spool.write(text->spool, reinterpret_cast<const char*>(bytes), length);
  }
  return WriteUtf16(text, bytes, length);
}

// What is held at the end: a lone first byte is text; a cut unit or pair
// is invalid.
SystemError FinishText(TextSink* text) {
  // Undecided means that one byte or none ever came.
  if (!text->decided) {
    return text->spool.write(text->spool, reinterpret_cast<const char*>(text->held),
                             text->held_count);
  }
  if (text->form == TraceForm::kText) return kSucceeded;
  if (text->odd_byte >= 0 || text->high_surrogate != 0) text->invalid = true;
  return FlushText(text);
}

}  // namespace

TraceForm RecognizeTraceForm(const char* first, size_t length, const char** reason) {
  *reason = nullptr;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(first);
  if (length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return TraceForm::kGzip;
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return TraceForm::kUtf16Le;
  if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return TraceForm::kUtf16Be;
  for (const UnreadForm& form : kUnreadForms) {
    if (length >= form.length && memcmp(first, form.magic, form.length) == 0) {
      *reason = form.reason;
      return TraceForm::kUnread;
    }
  }
  // "BZh", the block size's digit, and the first block's own magic, or the
  // end of the stream's where it holds none: no text begins so.
  if (length >= 10 && memcmp(first, "BZh", 3) == 0 && first[3] >= '1' && first[3] <= '9' &&
      (memcmp(first + 4, "1AY&SY", 6) == 0 ||
       memcmp(first + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0)) {
    *reason = kBzip2;
    return TraceForm::kUnread;
  }
  // zstd's skippable frames, 0x184D2A50 to 0x184D2A5F, little-endian.
  if (length >= 4 && (bytes[0] & 0xF0) == 0x50 && memcmp(first + 1, "\x2A\x4D\x18", 3) == 0) {
    *reason = kZstd;
    return TraceForm::kUnread;
  }
  // UTF-16 without its mark, as some tools write it: every other byte of
  // the first ones zero, and the others not, as in " \0" "0\0" ":\0".
  if (length >= 6 && length % 2 == 0) {
    bool low_zero = true, high_zero = true;
    for (size_t i = 0; i < length; i += 2) {
      low_zero = low_zero && bytes[i] == 0 && bytes[i + 1] != 0;
      high_zero = high_zero && bytes[i] != 0 && bytes[i + 1] == 0;
    }
    if (high_zero) return TraceForm::kUtf16Le;
    if (low_zero) return TraceForm::kUtf16Be;
  }
  return TraceForm::kText;
}

SpoolResult SpoolTraceText(ByteSource source, ByteSink spool) {
  char head[kFormBytes];
  size_t head_length = 0;
  while (head_length < sizeof(head)) {
    size_t count;
    const SystemError error =
        source.read(source, head + head_length, sizeof(head) - head_length, &count);
    if (Failed(error)) return {SpoolStatus::kReadFailed, error, nullptr, TraceForm::kText};
    if (count == 0) break;
    head_length += count;
  }
  const char* reason;
  const TraceForm form = RecognizeTraceForm(head, head_length, &reason);
  if (form == TraceForm::kUnread) return {SpoolStatus::kNotRead, kSucceeded, reason, form};

  PrefixedSource prefixed = {source, head, head_length, 0};
  // Read once, from its start: the gzip reader and the copy never seek.
  const ByteSource input = {ReadPrefixed, nullptr, -1, &prefixed};
  static TextSink text;
  text = {};
  text.spool = spool;
  text.odd_byte = -1;
  // UTF-16 without its mark: its form told by its first bytes, not a mark.
  const bool marked = head_length >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') ||
                                           (head[0] == '\xFE' && head[1] == '\xFF'));
  if ((form == TraceForm::kUtf16Le || form == TraceForm::kUtf16Be) && !marked) {
    text.decided = true;
    text.form = form;
  }
  const ByteSink text_sink = {WriteText, -1, &text};
  if (form == TraceForm::kGzip) {
    const GzipResult unpacked = InflateGzip(input, text_sink);
    switch (unpacked.status) {
      case GzipStatus::kReadFailed:
        return {SpoolStatus::kReadFailed, unpacked.error, nullptr, form};
      case GzipStatus::kWriteFailed:
        return {SpoolStatus::kWriteFailed, unpacked.error, nullptr, form};
      case GzipStatus::kDamaged:
        return {SpoolStatus::kNotRead, kSucceeded, unpacked.damage, form};
      case GzipStatus::kDone:
        break;
    }
  } else {
    static char block[1 << 16];
    for (;;) {
      size_t count;
      SystemError error = input.read(input, block, sizeof(block), &count);
      if (Failed(error)) return {SpoolStatus::kReadFailed, error, nullptr, form};
      if (count == 0) break;
      error = text_sink.write(text_sink, block, count);
      if (Failed(error)) return {SpoolStatus::kWriteFailed, error, nullptr, form};
    }
  }
  const SystemError finished = FinishText(&text);
  if (Failed(finished)) return {SpoolStatus::kWriteFailed, finished, nullptr, form};
  if (text.invalid) return {SpoolStatus::kNotRead, kSucceeded, kNoUtf16, form};
  return {SpoolStatus::kDone, kSucceeded, nullptr, form};
}
