// Realistic DSP traces of any size, for the benchmark and for checking big files.
#pragma once

#include <cstdint>
#include <string>

// What a benchmark trace holds besides its lines and its anchor at the end.
enum class TraceShape {
  kOneDump,
  kTwoDumps,  // an anchor line in the middle too, as where two dumps are appended
  kRestart,   // the DSP clock starting again from zero in the middle
};

// Writes a trace of about `size` bytes to `path`: nine lines in ten timed (a
// blank, a relative time rising by small steps, 30 to 60 characters of
// text), the rest hex dumps and separators, then a timed line and the anchor
// line; in the middle what `shape` says. Line ends are CR LF when `crlf` is
// set, LF otherwise. The same arguments always give the same bytes, and
// the shapes the same lines but for their middle. Returns false when
// writing fails.
bool WriteBenchmarkTrace(const std::string& path, uint64_t size, bool crlf,
                         TraceShape shape = TraceShape::kOneDump);

// Writes the file at `path` packed as `gzip -6` packs it to `gzip_path`.
// Returns false when reading or writing fails.
bool WriteGzipOf(const std::string& path, const std::string& gzip_path);
