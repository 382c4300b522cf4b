/*
 * Builds one string by appending to it, a label and a decimal number to a line. DescribeSurvey
 * writes the survey's own numbers, then the earlier dumps by index, the last dump and the
 * restarts; it hands each dump to AddDump, and both write their numbers through AddField. The
 * order is fixed, so equal values give equal text.
 */
#include "survey_text.h"

#include <cstdio>

namespace {

void AddField(std::string* text, const char* name, long long value) {
  // The longest label here is 23 characters and a long long takes at most 20, so a line fits; a
  // label too long for the buffer would be cut and lose its line end.
  char line[96];
  snprintf(line, sizeof(line), "%s %lld\n", name, value);
  *text += line;
}

void AddDump(std::string* text, const Dump& dump) {
  AddField(text, "  begin", dump.begin);
  AddField(text, "  first line", dump.first_line);
  AddField(text, "  stamped from", dump.stamped_from);
  AddField(text, "  stamped from line", dump.stamped_from_line);
  AddField(text, "  unstamped timed lines", dump.unstamped_timed_lines);
  AddField(text, "  timed lines", dump.timed_lines);
  AddField(text, "  first stamped line", dump.first_stamped_line);
  AddField(text, "  first stamped time", dump.first_stamped_time);
  AddField(text, "  last timed line", dump.last_timed_line);
  AddField(text, "  last time", dump.last_time);
  AddField(text, "  anchor line", dump.anchor_line);
  // Packed into one decimal number, two digits a field and three for the milliseconds: 7/22
  // 19:16:16.500 becomes 722191616500. That is more than 32 bits hold, hence the 100LL at the
  // innermost step.
  const AnchorFields& f = dump.fields;
  AddField(text, "  anchor fields",
           ((((f.month * 100LL + f.day) * 100 + f.hour) * 100 + f.minute) * 100 + f.second) * 1000 +
               f.milliseconds);
  AddField(text, "  has relative time", dump.has_relative_time);
  AddField(text, "  relative time", dump.relative_time);
}

}  // namespace

std::string DescribeSurvey(const TraceSurvey& survey) {
  std::string text;
  AddField(&text, "lines", survey.lines);
  AddField(&text, "timed lines", survey.timed_lines);
  AddField(&text, "first timed line", survey.first_timed_line);
  AddField(&text, "last timed line", survey.last_timed_line);
  AddField(&text, "first relative time", survey.first_relative_time);
  AddField(&text, "last relative time", survey.last_relative_time);
  AddField(&text, "anchor line", survey.anchor_line);
  AddField(&text, "LF ends", survey.lf_ends);
  AddField(&text, "CR LF ends", survey.crlf_ends);
  AddField(&text, "dumps", survey.dump_count);
  AddField(&text, "dropped dumps", survey.dropped_dumps);
  AddField(&text, "dropped until", survey.dropped_until);
  AddField(&text, "dropped until line", survey.dropped_until_line);
  AddField(&text, "dropped timed lines", survey.dropped_timed_lines);
  for (int i = 0; i < survey.dump_count; ++i) {
    AddField(&text, "dump", i);
    AddDump(&text, EarlierDump(survey, i));
  }
  // Written even when the loop above had no dump to write.
  text += "last dump\n";
  AddDump(&text, survey.last);
  AddField(&text, "restarts", survey.restart_count);
  // The count above may be larger than the list, so the loop stops at whichever ends first.
  for (int64_t i = 0; i < survey.restart_count && i < kMostListedRestarts; ++i) {
    AddField(&text, "  restart line", survey.restarts[i].line);
    AddField(&text, "  restart offset", survey.restarts[i].offset);
  }
  return text;
}
