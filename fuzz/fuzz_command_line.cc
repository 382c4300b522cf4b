// Feeds argument lists of any length, count and bytes through the real
// command-line reading, the listing of traces and the forming of every
// message that names an argument, under the sanitizers, and checks what
// comes out against what went in. The input is the arguments, each ended by
// a NUL byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "messages.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

MessageText message;

// `text` as a terminal may safely show it: as it is without control
// bytes; otherwise quoted, each control byte, quote and backslash escaped.
std::string ModelShown(const std::string& text) {
  const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  bool plain = true;
  for (const char c : text) plain = plain && !control(static_cast<unsigned char>(c));
  if (plain) return text;
  std::string shown = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '"' || c == '\\') {
      shown += std::string("\\") + c;
    } else if (control(byte)) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", byte);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

// The message names `name` whole or, when it is too long, by "..." and its
// end from the start of a character, shown safely, and then says `text`.
void CheckNamedMessage(const std::string& name, const std::string& text) {
  FormMessage(name.c_str(), text.c_str(), false, &message);
  Require(message.length <= kMessageCapacity, "message within its buffer");
  const std::string formed(message.text, message.length);
  Require(formed.size() >= text.size() + 1 &&
              formed.compare(formed.size() - text.size() - 1, std::string::npos, ":" + text) == 0,
          "message ends with its text");
  const std::string shown = formed.substr(0, formed.size() - text.size() - 1);
  if (name.size() <= kMessageNameLength) {
    Require(shown == ModelShown(name), "a short name shown whole");
  } else {
    size_t from = name.size() - kMessageNameLength;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    Require(shown == "..." + ModelShown(name.substr(from)), "a long name shown by its end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = {"tracestamp"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int count = static_cast<int>(arguments.size());

  const CommandLine line = ReadCommandLine(count, argv.data());
  if (line.action == CommandAction::kUsageError) {
    FormUsageError(line.argument, line.problem, &message);
    Require(message.length <= kMessageCapacity, "usage error within its buffer");
    return 0;
  }
  if (line.action != CommandAction::kStamp) return 0;
  Require(line.trace_count >= 0 && line.trace_count < count, "no more traces than arguments");
  Require(line.year == 0 || (line.year >= kFirstNamedYear && line.year <= kLastNamedYear),
          "a year --date can print");

  // The shell has expanded any wildcards: the list is the trace arguments
  // as given, in their order, wherever the options stood among them.
  TraceList traces;
  Require(StartTraceList(count, argv.data(), &traces), "the traces listed");
  Require(traces.count == line.trace_count, "one trace an argument");
  int next = 1;
  while (const char* const trace = NextTrace(&traces)) {
    while (next < count && strcmp(trace, argv[next]) != 0) ++next;
    Require(next < count, "each trace an argument, in the order given");
    ++next;
    CheckNamedMessage(trace, " Failed to open source file!\n");
  }
  EndTraceList(&traces);
  return 0;
}
