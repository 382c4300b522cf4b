// Feeds argument lists of any length, count and bytes through the real
// command-line reading, the listing of traces and the forming of every
// message that names an argument, under the sanitizers, and checks what
// comes out against what went in: every message one line that nothing in
// can act on a terminal, each name in it standing for the name whole. The input is the arguments,
// each ended by a NUL byte.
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

// Whether `text` is one line that nothing in can act on a terminal or the
// text's layout: valid UTF-8 with no C0 or C1 control, DEL, bidi mark,
// embedding, override or isolate, and no line or paragraph separator.
bool IsSafeLine(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t size = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC2 ? 2
                                       : 0;
    if (size == 0 || lead > 0xF4 || i + size > text.size()) return false;
    uint32_t code = size == 1 ? lead : lead & (0x7F >> size);
    for (size_t k = 1; k < size; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t least = size == 1 ? 0 : size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
        code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069)) {
      return false;
    }
    i += size;
  }
  return true;
}

// The bytes `shown` stands for: as it is, or between quotes with \n, \r,
// \t, \", \\, \xHH (a byte) and \u{H...} (a character, as UTF-8) undone;
// false where it is neither.
bool Unescape(const std::string& shown, std::string* text) {
  text->clear();
  if (shown.empty() || shown[0] != '"') {
    *text = shown;
    return true;
  }
  if (shown.size() < 2 || shown.back() != '"') return false;
  for (size_t i = 1; i + 1 < shown.size(); ++i) {
    if (shown[i] != '\\') {
      *text += shown[i];
      continue;
    }
    if (++i + 1 >= shown.size() + 1) return false;
    const char kind = shown[i];
    if (kind == 'n' || kind == 'r' || kind == 't' || kind == '"' || kind == '\\') {
      *text += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
    } else if (kind == 'x' && i + 2 < shown.size()) {
      *text += static_cast<char>(std::stoul(shown.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (kind == 'u' && i + 1 < shown.size() && shown[i + 1] == '{') {
      const size_t close = shown.find('}', i);
      if (close == std::string::npos) return false;
      const uint32_t code =
          static_cast<uint32_t>(std::stoul(shown.substr(i + 2, close - i - 2), nullptr, 16));
      if (code < 0x800) {
        *text += static_cast<char>(0xC0 | code >> 6);
      } else {
        *text += static_cast<char>(0xE0 | code >> 12);
        *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      }
      *text += static_cast<char>(0x80 | (code & 0x3F));
      i = close;
    } else {
      return false;
    }
  }
  return true;
}

// `shown` is `name` shown safely: one safe line that stands for it whole.
bool ShowsSafely(const std::string& shown, const std::string& name) {
  // As it stands (a name may begin with a quote), or quoted and escaped.
  std::string text;
  return IsSafeLine(shown) && (shown == name || (Unescape(shown, &text) && text == name));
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
    Require(ShowsSafely(shown, name), "a short name shown whole and safely");
  } else {
    size_t from = name.size() - kMessageNameLength;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    Require(shown.compare(0, 3, "...") == 0 && ShowsSafely(shown.substr(3), name.substr(from)),
            "a long name shown by its end, safely");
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
    Require(message.length > 0 && message.text[message.length - 1] == '\n' &&
                IsSafeLine(std::string(message.text, message.length - 1)),
            "a usage error is one safe line");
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
