#include "survey.h"

#include <algorithm>
#include <cstring>

#include "byte_words.h"
#include "chunks.h"
#include "start_time.h"
#include "text_stream.h"

Dump DumpFrom(int64_t begin, int64_t line) {
  Dump dump = {};
  dump.begin = begin;
  dump.first_line = line;
  dump.stamped_from = begin;
  dump.stamped_from_line = line;
  return dump;
}

namespace {

// Keeps `dump`, ended by an anchor before the last, after the others; when
// there is no room, the oldest is let go, its lines to be left unstamped.
void KeepEarlierDump(TraceSurvey* survey, const Dump& dump) {
  if (survey->dump_count == kMostEarlierDumps) {
    const Dump& oldest = EarlierDump(*survey, 0);
    ++survey->dropped_dumps;
    survey->dropped_timed_lines += oldest.timed_lines;
    survey->first_dump = (survey->first_dump + 1) % kMostEarlierDumps;
    --survey->dump_count;
  }
  EarlierDump(survey, survey->dump_count++) = dump;
  if (survey->dropped_dumps > 0) {
    survey->dropped_until = EarlierDump(*survey, 0).begin;
    survey->dropped_until_line = EarlierDump(*survey, 0).first_line;
  }
}

// What the survey carries from line to line.
struct SurveyPass {
  TraceSurvey* survey;
  int64_t anchor_offset;
  Dump dump;  // the one being read
  // The line before the current one, as the anchor search reads it: whole
  // when it began a line and ended within a piece.
  bool previous_whole;
  bool previous_timed;
  uint32_t previous_relative_time;
  bool dump_has_timed_line;
  uint32_t last_time_in_dump;
  // The next dump begins with the line after an anchor's, however long
  // that line is.
  bool dump_begins_next_line;
  // The second of the timed line before, where the quick way may match the
  // next line by it: a line in the same second restarts nothing, and so
  // needs only its milliseconds read.
  SecondText second;
};

// Takes the piece `piece`, which begins at the raw offset `begins_at` and
// whose line end, if it has one, is a CR LF `pair` or a LF alone. With
// `keep_second`, for a whole line in the reader's bytes with seventeen of
// them from its start, a timed line's second is kept for the quick way;
// otherwise it is forgotten.
void TakePiece(SurveyPass* pass, const Piece& piece, int64_t begins_at, bool pair,
               bool keep_second) {
  TraceSurvey* const survey = pass->survey;
  Dump& dump = pass->dump;
  if (piece.begins_line) {
    ++survey->lines;
    if (pass->dump_begins_next_line) {
      dump = DumpFrom(begins_at, survey->lines);
      pass->dump_begins_next_line = false;
    }
  }
  const bool ends_line = piece.text[piece.length - 1] == '\n';
  const bool before_last_anchor = begins_at < pass->anchor_offset;
  if (begins_at == pass->anchor_offset && piece.begins_line) survey->anchor_line = survey->lines;
  uint32_t relative_time;
  AnchorFields fields;
  if (!keep_second) pass->second = kNoSecondText;
  const bool timed =
      keep_second && piece.text[0] == ' '
          ? ReadTimeOfLine(piece.text, piece.length, 0, &pass->second, &relative_time)
          : IsTimedLine(piece, &relative_time);
  if (timed) {
    ++survey->timed_lines;
    if (survey->first_timed_line == 0) {
      survey->first_timed_line = survey->lines;
      survey->first_relative_time = relative_time;
    }
    survey->last_timed_line = survey->lines;
    survey->last_relative_time = relative_time;
    if (before_last_anchor) {
      if (pass->dump_has_timed_line && RestartsTheClock(pass->last_time_in_dump, relative_time)) {
        if (survey->restart_count < kMostListedRestarts) {
          survey->restarts[survey->restart_count] = {survey->lines, begins_at};
        }
        ++survey->restart_count;
        dump.unstamped_timed_lines = dump.timed_lines;
        dump.stamped_from = begins_at;
        dump.stamped_from_line = survey->lines;
        dump.first_stamped_line = 0;
      }
      pass->dump_has_timed_line = true;
      pass->last_time_in_dump = relative_time;
    }
    // The last dump's anchor stamps the lines after it too.
    ++dump.timed_lines;
    if (dump.first_stamped_line == 0) {
      dump.first_stamped_line = survey->lines;
      dump.first_stamped_time = relative_time;
    }
    dump.last_timed_line = survey->lines;
    dump.last_time = relative_time;
  } else if (before_last_anchor && piece.begins_line && piece.text[0] == 'H' &&
             ParseAnchorLine(piece.text, piece.length, &fields)) {
    // An anchor before the last ends a dump.
    dump.anchor_line = survey->lines;
    dump.fields = fields;
    dump.has_relative_time = pass->previous_whole && pass->previous_timed;
    dump.relative_time = pass->previous_relative_time;
    KeepEarlierDump(survey, dump);
    pass->dump_begins_next_line = true;
    pass->dump_has_timed_line = false;
    // The next dump's first timed line is read in full.
    pass->second = kNoSecondText;
  }
  // The line before an anchor holds its relative time as the anchor
  // search reads it, blank or no blank before it (a line that begins
  // with a blank and is not timed holds none).
  pass->previous_whole = piece.begins_line && ends_line;
  pass->previous_timed =
      pass->previous_whole &&
      (piece.text[0] == ' ' ? timed : ParseRelativeTime(piece.text, piece.length, &relative_time));
  if (pass->previous_timed) pass->previous_relative_time = relative_time;
  if (ends_line) ++(pair ? survey->crlf_ends : survey->lf_ends);
}

// The line at `line`, in the reader's bytes, whose LF is `line_feed` bytes
// on, after a CR where `pair`, taken in full as ReadPiece would hand it
// out: its CR LF one LF. Out of line: most lines are timed lines in the
// second of the one before.
[[gnu::noinline]] void TakeWholeLine(SurveyPass* pass, char* line, size_t line_feed, bool pair,
                                     int64_t offset) {
  const size_t length = line_feed - (pair ? 1 : 0);
  line[length] = '\n';
  TakePiece(pass, {line, length + 1, true}, offset, pair, true);
}

// The quick way, for whole lines in the middle of the bytes read that
// begin before the last anchor: a timed line in the second of the timed
// line before it, which can restart nothing, is counted here with only its
// milliseconds looked at, in registers; every other line is taken in full
// (TakeWholeLine). Stops at a line whose end is not within reach, or that
// begins less than 64 bytes before the end of the bytes read, and leaves
// the rest to the pieces.
template <class Chunks>
[[gnu::always_inline]] inline void SurveyWholeLines(TextReader* source, SurveyPass* pass) {
  // Each line's end reads the byte before its LF, which for an empty line
  // is the LF before it.
  if (source->begin == 0 || source->end - source->begin < 64) return;
  char* const first = source->buffer + source->begin;
  const int64_t first_offset = RawBytesHandedOut(*source);
  if (first_offset >= pass->anchor_offset) return;
  char* const end = source->buffer + source->end;
  const int64_t to_anchor = pass->anchor_offset - first_offset;
  char* const stop = to_anchor < end - 64 - first ? first + to_anchor : end - 64;
  TraceSurvey* const survey = pass->survey;
  // The survey's counts and the second's text, held here from one line
  // taken in full to the next: every line between is a timed line in the
  // second of the one taken, the last of them at `previous`, whose time
  // is read only once it is needed.
  int64_t lines, crlf_ends;
  uint64_t key_text, key_mask;
  size_t key_length;
  uint32_t key_start;
  const char* previous = nullptr;
  const auto take_back = [&] {
    lines = survey->lines;
    crlf_ends = survey->crlf_ends;
    key_text = pass->second.text;
    key_mask = pass->second.mask;
    key_length = pass->second.length;
    key_start = static_cast<uint32_t>(pass->second.start);
  };
  const auto put_back = [&] {
    const int64_t quick_lines = lines - survey->lines;
    if (quick_lines == 0) return;
    survey->lf_ends += quick_lines - (crlf_ends - survey->crlf_ends);
    survey->lines = lines;
    survey->crlf_ends = crlf_ends;
    survey->timed_lines += quick_lines;
    const uint32_t time =
        key_start + JoinThreeDigits(LoadFourBytes(previous + key_length) ^ 0x30303030u);
    Dump& dump = pass->dump;
    dump.timed_lines += quick_lines;
    survey->last_timed_line = dump.last_timed_line = lines;
    survey->last_relative_time = dump.last_time = pass->last_time_in_dump = time;
    pass->previous_whole = pass->previous_timed = true;
    pass->previous_relative_time = time;
  };
  take_back();
  char* line = first;
  while (line < stop) {
    size_t line_feed = Chunks::FirstLineFeed(Chunks::Load(line));
    if (line_feed == 64) [[unlikely]] {
      const size_t left = static_cast<size_t>(end - line);
      const char* const found =
          FindLineFeed(line, left < kMaxPieceLength - 1 ? left : kMaxPieceLength - 1);
      if (found == nullptr) break;
      line_feed = static_cast<size_t>(found - line);
    }
    // Found back from the LF, as `line_feed - 1` wraps for an empty line.
    const bool pair = (line + line_feed)[-1] == '\r';
    const uint32_t digits = LoadFourBytes(line + key_length) ^ 0x30303030u;
    if (line[0] == ' ' && (LoadEightBytes(line) & key_mask) == key_text && AreThreeDigits(digits))
        [[likely]] {
      ++lines;
      crlf_ends += pair ? 1 : 0;
      previous = line;
    } else {
      put_back();
      TakeWholeLine(pass, line, line_feed, pair, first_offset + (line - first));
      take_back();
    }
    line += line_feed + 1;
  }
  put_back();
  source->begin = static_cast<size_t>(line - source->buffer);
}

// SurveyWholeLines with each way of finding line ends, the AVX2 one alone
// compiled for AVX2 (as the stamping pass's are).
template <class Chunks>
[[gnu::noinline, gnu::flatten]] void SurveyWholeLinesWith(TextReader* source, SurveyPass* pass) {
  SurveyWholeLines<Chunks>(source, pass);
}

#if defined(__x86_64__)
[[gnu::noinline, gnu::target("avx2,bmi"), gnu::flatten]] void SurveyWholeLinesWithAvx2(
    TextReader* source, SurveyPass* pass) {
  SurveyWholeLines<Avx2Chunks>(source, pass);
}
#endif

using WholeLinesSurveyor = void (*)(TextReader*, SurveyPass*);

// The quickest way this processor offers, or none for `scan`
// kPieceByPiece.
WholeLinesSurveyor ChooseWholeLinesSurveyor(LineScan scan) {
  switch (scan) {
    case LineScan::kPieceByPiece:
      return nullptr;
#if defined(__x86_64__)
    case LineScan::kAvx2:
      return SurveyWholeLinesWithAvx2;
    case LineScan::kSse2:
      return SurveyWholeLinesWith<Sse2Chunks>;
#endif
#if defined(__ARM_NEON)
    case LineScan::kNeon:
      return SurveyWholeLinesWith<NeonChunks>;
#endif
    default:
      return SurveyWholeLinesWith<PortableChunks>;
  }
}

}  // namespace

void SurveyTrace(TextReader* source, int64_t anchor_offset, TraceSurvey* survey, LineScan scan) {
  const WholeLinesSurveyor survey_whole_lines = ChooseWholeLinesSurveyor(scan);
  // Only the counts and the few fields below start at zero: the dumps'
  // room is filled as they are met.
  survey->lines = survey->timed_lines = survey->first_timed_line = survey->last_timed_line = 0;
  survey->first_relative_time = survey->last_relative_time = 0;
  survey->anchor_line = survey->lf_ends = survey->crlf_ends = 0;
  survey->dump_count = survey->first_dump = 0;
  survey->dropped_dumps = survey->dropped_until = survey->dropped_until_line = 0;
  survey->dropped_timed_lines = survey->restart_count = 0;
  SurveyPass pass = {survey, anchor_offset, DumpFrom(0, 1), false, false, 0, false,
                     0,      false,         kNoSecondText};
  Piece piece;
  ReadByteOrderMark(source, &piece);
  for (;;) {
    if (survey_whole_lines != nullptr && source->at_line_start) survey_whole_lines(source, &pass);
    const int64_t begins_at = RawBytesHandedOut(*source);
    if (!ReadPiece(source, &piece)) break;
    // A CR LF pair is one character of the piece, and two raw bytes.
    const bool pair = RawBytesHandedOut(*source) - begins_at > static_cast<int64_t>(piece.length);
    TakePiece(&pass, piece, begins_at, pair, false);
  }
  // A trace that ends with an anchor before the last (which cannot be: the
  // last is the anchor search's) would leave no last dump.
  if (pass.dump_begins_next_line) {
    pass.dump = DumpFrom(RawBytesHandedOut(*source), survey->lines + 1);
  }
  pass.dump.anchor_line = survey->anchor_line;
  survey->last = pass.dump;
}
