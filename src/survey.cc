#include "survey.h"

#include "stamp.h"

void SurveyTrace(TextReader* source, int64_t anchor_offset, TraceSurvey* survey) {
  *survey = {};
  Piece piece;
  ReadByteOrderMark(source, &piece);
  for (;;) {
    const int64_t begins_at = RawBytesHandedOut(*source);
    if (!ReadPiece(source, &piece)) break;
    if (piece.begins_line) ++survey->lines;
    if (begins_at == anchor_offset && piece.begins_line) survey->anchor_line = survey->lines;
    uint32_t relative_time;
    if (IsTimedLine(piece, &relative_time)) {
      ++survey->timed_lines;
      if (survey->first_timed_line == 0) {
        survey->first_timed_line = survey->lines;
        survey->first_relative_time = relative_time;
      }
      survey->last_timed_line = survey->lines;
      survey->last_relative_time = relative_time;
    }
    if (piece.text[piece.length - 1] == '\n') {
      // A CR LF pair is one character of the piece, and two raw bytes.
      const bool pair = RawBytesHandedOut(*source) - begins_at > static_cast<int64_t>(piece.length);
      ++(pair ? survey->crlf_ends : survey->lf_ends);
    }
  }
}
