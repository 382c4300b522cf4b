/*
 * Each message is formed in the one buffer `messages.text` and written out at once, so the next
 * may overwrite it.
 */
#include "trace_run.h"

void Report(const Messages& messages, const char* message) {
  MessageText* const text = messages.text;
  FormMessage(messages.trace_name, message, true, text);
  // With `to_standard_error` the `||` stops before standard output is tried, which keeps messages
  // out of the copy written there.
  if (messages.to_standard_error || Failed(WriteStandardOutput(text->text, text->length))) {
    WriteStandardError(text->text, text->length);
  }
}

void ReportReason(const Messages& messages, const char* name, const Reason& reason) {
  // Room for a name shown with every byte escaped.
  char reason_text[kShownNameCapacity + 1024];
  DescribeReason(reason, reason_text, sizeof(reason_text));
  FormReason(name, reason_text, messages.text);
  WriteStandardError(messages.text->text, messages.text->length);
}

int Fail(const TraceRun& run, const char* message, const char* name, const Reason& reason) {
  // Written in full before ReportReason forms its line in the same buffer.
  Report(run.messages, message);
  ReportReason(run.messages, name, reason);
  return 1;
}
