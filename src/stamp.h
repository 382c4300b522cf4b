// The stamping pass: the trace copied with its time of day before every timed line.
#pragma once

#include "line_scan.h"
#include "progress.h"
#include "stamp_end.h"
#include "stamp_format.h"
#include "text_stream.h"
#include "timed_lines.h"
#include "trace_time.h"

// Copies every piece of `source`, which stands at the start of its file (or
// of a dump in it), to `destination` until the end of the input. A UTF-8
// byte-order mark there is copied as it is, and the line after it judged as
// if it were not there.
// A timed line (IsTimedLine) of relative time r is preceded by the UTC
// moment `start_time` + r as local time in `zone`, written as `format`
// says (kIsoUtc writes UTC, whatever `zone`); every other piece is copied
// unchanged. A moment that no stamp can name (past the year 9999, or before
// 1601 in local time) ends the pass there, and the copy is not to be kept.
// So does, for a trace whose one zero is assumed, a sign of another one in
// the lines that begin before the raw offset `watch_until` (the last
// anchor's; negative, nowhere): an anchor line, or a timed line that
// restarts the clock (RestartsTheClock) after the timed line before it in
// its dump. With `anchors`, an anchor line is instead recorded there, with
// where its copy begins in the destination's bytes, while there is room,
// and the pass goes on as if its dump were the trace's only one: every
// line still stamped from `start_time`, the copy right from the last
// recorded anchor on, and only there; a restart's offset is recorded there
// too, where the pass stops. Pieces are written whole, NUL bytes
// included. Tells `progress`, when not null, of each block read. Read and
// write failures are left in `source->error` and `destination->error`; the
// destination is not flushed. Stops early once a write has failed. `scan`
// must be one of AvailableLineScans.
StampEnd StampTrace(TextReader* source, TextWriter* destination, uint64_t start_time,
                    StampFormat format, const TimeZone& zone, int64_t watch_until,
                    Progress* progress, LineScan scan = BestLineScan(),
                    EarlierAnchors* anchors = nullptr);

// Copies every piece of `source` to `destination` unstamped, until the end
// of the input, as StampTrace copies the lines it does not stamp, and gives
// the number of lines it began. Tells `progress` as StampTrace does;
// failures are left as StampTrace leaves them. `scan` as StampTrace takes
// it.
int64_t CopyUnstamped(TextReader* source, TextWriter* destination, Progress* progress,
                      LineScan scan = BestLineScan());
