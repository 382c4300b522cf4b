/*
 * Writes pseudo-random trace text straight to disk and packs a finished file with zlib.
 * WriteBenchmarkTrace passes one random state and one running clock to MakeLine for each line,
 * adds the line end itself, and closes the file with WriteDumpEnd. The seed is fixed, so changing
 * the number or order of random draws changes the bytes after that point.
 */
#include "trace_generator.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

// A small fast generator, so that making a gigabyte costs little.
struct Random {
  // Must start nonzero: the shifts and XORs would keep a zero state at zero forever.
  uint64_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 32);
  }
  uint32_t Below(uint32_t bound) { return Next() % bound; }
};

const char* const kMessages[] = {
    "rx: frame received on port A, queue depth ", "tx: descriptor completed, bytes ",
    "agc: gain step applied, new gain dB ",       "dma: channel done, transfer count ",
    "sched: task switch to audio_pipeline prio ", "codec: block decoded, samples ",
};

// Appends one line (without its line end) to `line` and returns its length.
size_t MakeLine(Random* random, uint64_t* milliseconds, char* line) {
  const uint32_t kind = random->Below(20);
  // Of 20 equally likely kinds, 0 to 17 give a timed line, 18 a hex dump and 19 a separator. Only
  // timed lines advance the clock, by 0 to 39 ms, so neighbours may share a time.
  if (kind < 18) {
    *milliseconds += random->Below(40);
    // Split as minutes:seconds.milliseconds; 83456 gives 1:23.456.
    const uint64_t ms = *milliseconds;
    // Drawn in its own statement because C++ leaves the order of argument evaluation open, and two
    // draws inside the call could swap.
    const char* message = kMessages[random->Below(6)];
    int length =
        snprintf(line, 256, " %llu:%02llu.%03llu %s%u", static_cast<unsigned long long>(ms / 60000),
                 static_cast<unsigned long long>(ms / 1000 % 60),
                 static_cast<unsigned long long>(ms % 1000), message, random->Below(100000));
    return static_cast<size_t>(length);
  }
  if (kind == 18) {
    size_t length = static_cast<size_t>(snprintf(line, 256, "    %04x:", random->Below(65536)));
    const uint32_t bytes = 1 + random->Below(30);
    for (uint32_t i = 0; i < bytes; ++i) {
      // Each byte takes three characters, and its NUL is overwritten by the next. The longest dump
      // is 9 + 30 * 3 = 99 characters.
      length += static_cast<size_t>(snprintf(line + length, 8, " %02x", random->Below(256)));
    }
    return length;
  }
  // No NUL is written here, so callers must go by the returned length.
  memset(line, '-', 53);
  return 53;
}

// Writes the end of a dump to `file`: a timed line at `milliseconds` and
// the anchor line that names `moment`. Gives the bytes written, 0 when the
// write failed.
size_t WriteDumpEnd(FILE* file, uint64_t milliseconds, const char* moment, const char* line_end) {
  char text[256];
  const int length =
      snprintf(text, sizeof(text),
               " %llu:%02llu.%03llu host: dump requested%s"
               "Host trace dump timestamp is %s%s",
               static_cast<unsigned long long>(milliseconds / 60000),
               static_cast<unsigned long long>(milliseconds / 1000 % 60),
               static_cast<unsigned long long>(milliseconds % 1000), line_end, moment, line_end);
  const size_t size = static_cast<size_t>(length);
  return fwrite(text, 1, size, file) == size ? size : 0;
}

}  // namespace

bool WriteBenchmarkTrace(const std::string& path, uint64_t size, bool crlf, TraceShape shape) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // Static because stdio uses it until fclose, and a megabyte is much for a stack. Calls share it,
  // so they must not overlap.
  static char buffer[1 << 20];
  setvbuf(file, buffer, _IOFBF, sizeof(buffer));
  Random random{0x9E3779B97F4A7C15u};
  uint64_t milliseconds = 0;
  uint64_t written = 0;
  const char* const line_end = crlf ? "\r\n" : "\n";
  const size_t line_end_length = crlf ? 2 : 1;
  char line[256];
  bool ok = true;
  bool middle_passed = false;
  // The 200 bytes held back leave room for one more line, at most 101 bytes with CR LF, and the
  // closing dump of about 80. A size of 200 or less gets the closing dump alone.
  while (ok && written + 200 < size) {
    if (!middle_passed && written >= size / 2) {
      middle_passed = true;
      if (shape == TraceShape::kTwoDumps) {
        // An earlier dump's last timed line and its anchor.
        const size_t length = WriteDumpEnd(file, milliseconds, "7/22 07:16:16.500", line_end);
        ok = length > 0;
        written += length;
      } else if (shape == TraceShape::kRestart) {
        milliseconds = 0;
      }
    }
    const size_t length = MakeLine(&random, &milliseconds, line);
    ok = fwrite(line, 1, length, file) == length &&
         fwrite(line_end, 1, line_end_length, file) == line_end_length;
    written += length + line_end_length;
  }
  milliseconds += 7;
  ok = ok && WriteDumpEnd(file, milliseconds, "7/22 19:16:16.500", line_end) > 0;
  // fclose comes first so that the file is closed after a failure too, and its result counts
  // because it flushes the last buffered bytes.
  return fclose(file) == 0 && ok;
}

bool WriteGzipOf(const std::string& path, const std::string& gzip_path) {
  FILE* const in = fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  gzFile out = gzopen(gzip_path.c_str(), "wb6");
  bool ok = out != nullptr;
  static char block[1 << 20];
  size_t count;
  while (ok && (count = fread(block, 1, sizeof(block), in)) > 0) {
    // count is above zero here, so the 0 gzwrite returns on error can't pass for success.
    ok = gzwrite(out, block, static_cast<unsigned>(count)) == static_cast<int>(count);
  }
  ok = ok && !ferror(in);
  fclose(in);
  // gzclose writes out the remaining compressed data, so its result decides success too; it stands
  // before ok to run even after a failed copy.
  return out != nullptr && gzclose(out) == Z_OK && ok;
}
