#include "gzip.h"

#include <zlib.h>

#include <cstring>

namespace {

// zlib's memory: its state and its 32 KiB window, taken from a fixed arena
// for each file and given back whole, so that nothing grows with the file
// and no allocation can fail part-way.
alignas(16) unsigned char arena[1 << 16];
size_t arena_used;

voidpf TakeFromArena(voidpf, uInt items, uInt size) {
  const size_t wanted = (static_cast<size_t>(items) * size + 15) & ~size_t{15};
  if (wanted > sizeof(arena) - arena_used) return Z_NULL;
  void* const taken = arena + arena_used;
  arena_used += wanted;
  return taken;
}

void GiveBackToArena(voidpf, voidpf) {}

constexpr char kCutShort[] = "it is a gzip file cut short: its end is missing";
constexpr char kNoGzip[] = "it is no gzip file";
constexpr char kBytesAfterItsEnd[] = "it is a damaged gzip file: it has bytes after its end";
constexpr char kDamaged[] = "it is a damaged gzip file";

// zlib's words for the damage it finds, and the tool's: zlib's messages
// have stood unchanged for decades; one not listed is told as damage.
constexpr struct {
  const char* zlib;
  const char* words;
} kDamages[] = {
    {"unknown compression method", "it is a gzip file packed by a method gzip does not use"},
    {"unknown header flags set", "it is a damaged gzip file: a gzip header's flags"},
    {"header crc mismatch", "it is a damaged gzip file: its header fails its check"},
    {"incorrect data check", "it is a damaged gzip file: what it holds fails its check"},
    {"incorrect length check", "it is a damaged gzip file: what it holds is not the size it gives"},
    {"invalid block type", "it is a damaged gzip file: a block of no kind"},
    {"invalid stored block lengths", "it is a damaged gzip file: a stored block's length"},
    {"too many length or distance symbols",
     "it is a damaged gzip file: a block has too many codes"},
    {"invalid code lengths set", "it is a damaged gzip file: a block's code lengths"},
    {"invalid bit length repeat", "it is a damaged gzip file: a block's code lengths"},
    {"invalid code -- missing end-of-block", "it is a damaged gzip file: a block has no end"},
    {"invalid literal/lengths set", "it is a damaged gzip file: a block's codes"},
    {"invalid distances set", "it is a damaged gzip file: a block's codes"},
    {"invalid literal/length code", "it is a damaged gzip file: a code in it is no code"},
    {"invalid distance code", "it is a damaged gzip file: a distance in it is no distance"},
    {"invalid distance too far back", "it is a damaged gzip file: it refers back before its start"},
};

// The tool's words for the damage zlib found in the `member`-th member.
const char* DescribeDamage(const z_stream& stream, int member) {
  const char* const message = stream.msg != nullptr ? stream.msg : "";
  // A header that is no gzip header: the file is none, or bytes follow it.
  if (strcmp(message, "incorrect header check") == 0) {
    return member == 0 ? kNoGzip : kBytesAfterItsEnd;
  }
  for (const auto& damage : kDamages) {
    if (strcmp(message, damage.zlib) == 0) return damage.words;
  }
  return kDamaged;
}

// The reader's state over one file.
struct Reader {
  ByteSource source;
  z_stream stream;
  unsigned char input[1 << 16];
  bool ended;  // the source has no more
  SystemError read_error;
};

// Gives zlib more of the file when it has used all it had: false at the
// end, or when the read failed.
bool FillInput(Reader* reader) {
  if (reader->stream.avail_in > 0) return true;
  if (reader->ended) return false;
  size_t count;
  reader->read_error = reader->source.read(reader->source, reinterpret_cast<char*>(reader->input),
                                           sizeof(reader->input), &count);
  if (Failed(reader->read_error) || count == 0) {
    reader->ended = true;
    return false;
  }
  reader->stream.next_in = reader->input;
  reader->stream.avail_in = static_cast<uInt>(count);
  return true;
}

// After a member: whether what follows may be another member (true: it
// begins as one), zero padding to the end (`*padded` set, false) or
// neither (false).
bool AnotherMemberFollows(Reader* reader, bool* padded) {
  *padded = false;
  if (!FillInput(reader)) return false;
  if (*reader->stream.next_in == 0x1F) return true;
  if (*reader->stream.next_in != 0) return false;
  for (;;) {
    while (reader->stream.avail_in > 0) {
      if (*reader->stream.next_in != 0) return false;
      ++reader->stream.next_in;
      --reader->stream.avail_in;
    }
    if (!FillInput(reader)) break;
  }
  *padded = !Failed(reader->read_error);
  return false;
}

}  // namespace

GzipResult InflateGzip(ByteSource source, ByteSink sink) {
  static Reader reader;
  reader.source = source;
  reader.ended = false;
  reader.read_error = kSucceeded;
  reader.stream = {};
  reader.stream.zalloc = TakeFromArena;
  reader.stream.zfree = GiveBackToArena;
  arena_used = 0;
  // 16 + the largest window: gzip's wrapping alone, any window.
  if (inflateInit2(&reader.stream, 16 + MAX_WBITS) != Z_OK) {
    return {GzipStatus::kDamaged, kSucceeded, kDamaged};
  }
  static unsigned char output[1 << 18];
  GzipResult result = {GzipStatus::kDone, kSucceeded, nullptr};
  for (int member = 0;; ++member) {
    int inflated = Z_OK;
    // zlib may hold more of what it unpacked than a full block took.
    bool output_full = false;
    while (inflated == Z_OK) {
      if (!FillInput(&reader) && !output_full) break;
      reader.stream.next_out = output;
      reader.stream.avail_out = sizeof(output);
      inflated = inflate(&reader.stream, Z_NO_FLUSH);
      const size_t produced = sizeof(output) - reader.stream.avail_out;
      output_full = reader.stream.avail_out == 0;
      if (produced > 0 && (inflated == Z_OK || inflated == Z_STREAM_END)) {
        const SystemError written =
            sink.write(sink, reinterpret_cast<const char*>(output), produced);
        if (Failed(written)) {
          result = {GzipStatus::kWriteFailed, written, nullptr};
          break;
        }
      }
    }
    if (result.status != GzipStatus::kDone) break;
    if (Failed(reader.read_error)) {
      result = {GzipStatus::kReadFailed, reader.read_error, nullptr};
      break;
    }
    if (inflated == Z_OK || inflated == Z_BUF_ERROR) {
      // The file ended inside a member.
      result = {GzipStatus::kDamaged, kSucceeded, kCutShort};
      break;
    }
    if (inflated != Z_STREAM_END) {
      result = {GzipStatus::kDamaged, kSucceeded, DescribeDamage(reader.stream, member)};
      break;
    }
    bool padded;
    const bool another = AnotherMemberFollows(&reader, &padded);
    if (Failed(reader.read_error)) {
      result = {GzipStatus::kReadFailed, reader.read_error, nullptr};
      break;
    }
    if (!another) {
      // The end, after zero padding or none; anything else follows no member.
      if (!padded && !reader.ended) result = {GzipStatus::kDamaged, kSucceeded, kBytesAfterItsEnd};
      break;
    }
    inflateReset(&reader.stream);
  }
  inflateEnd(&reader.stream);
  return result;
}
