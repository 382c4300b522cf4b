#include "messages.h"

#include <cstring>

namespace {

void Append(MessageText* message, const char* text, size_t length, bool crlf) {
  for (size_t i = 0; i < length && message->length < kMessageCapacity; ++i) {
    if (text[i] == '\n' && crlf) {
      if (message->length + 2 > kMessageCapacity) break;
      message->text[message->length++] = '\r';
    }
    message->text[message->length++] = text[i];
  }
}

void AppendText(MessageText* message, const char* text, bool crlf) {
  Append(message, text, strlen(text), crlf);
}

void AppendName(MessageText* message, const char* name) {
  const size_t length = strlen(name);
  if (length <= kMessageNameLength) {
    Append(message, name, length, false);
    return;
  }
  size_t from = length - kMessageNameLength;
  // Not from the middle of a character: continuation bytes are 10xxxxxx.
  while (from < length && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  AppendText(message, "...", false);
  Append(message, name + from, length - from, false);
}

}  // namespace

void FormMessage(const char* name, const char* text, bool crlf, MessageText* message) {
  message->length = 0;
  if (name != nullptr) {
    AppendName(message, name);
    AppendText(message, ":", false);
  }
  AppendText(message, text, crlf);
}

void FormUsageError(const char* argument, const char* problem, MessageText* message) {
  message->length = 0;
  AppendText(message, "tracestamp: ", false);
  AppendName(message, argument != nullptr && argument[0] != '\0' ? argument : "\"\"");
  AppendText(message, " ", false);
  AppendText(message, problem, false);
  AppendText(message, "; see tracestamp --help\n", false);
}

void FormReason(const char* name, const char* reason, MessageText* message) {
  message->length = 0;
  AppendText(message, "tracestamp: ", false);
  if (name != nullptr) {
    AppendName(message, name[0] != '\0' ? name : "\"\"");
    AppendText(message, ": ", false);
  }
  AppendText(message, reason, false);
  AppendText(message, "\n", false);
}
