// Realistic DSP traces of any size, for the benchmark and for checking big files.
#pragma once

#include <cstdint>
#include <string>

// Writes a trace of about `size` bytes to `path`: nine lines in ten timed (a
// blank, a relative time rising by small steps, 30 to 60 characters of
// text), the rest hex dumps and separators, then a timed line and the anchor
// line. Line ends are CR LF when `crlf` is set, LF otherwise. The same
// arguments always give the same bytes. Returns false when writing fails.
bool WriteBenchmarkTrace(const std::string& path, uint64_t size, bool crlf);
