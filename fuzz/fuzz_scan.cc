// Checks the formatted-input scanner, with both patterns of the tool, and the
// readers of relative times and anchor lines against a slow, plain model of
// the scanning rules written apart from the tool's code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trace_time.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

bool ModelIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The rules, one by one: the text ends at its first NUL; white space in the
// pattern matches any run of it; %d skips white space and reads a sign and
// digits, modulo 2^32; other characters match exactly; running out of text
// before the first conversion gives -1.
int ModelScan(const std::string& raw, const std::string& pattern, std::vector<uint32_t>* values) {
  const std::string text = raw.substr(0, raw.find('\0'));
  size_t at = 0;
  int count = 0;
  const auto out_of_text = [&] { return count == 0 ? -1 : count; };
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (ModelIsSpace(pattern[k])) {
      while (at < text.size() && ModelIsSpace(text[at])) ++at;
    } else if (pattern.compare(k, 2, "%d") == 0) {
      ++k;
      while (at < text.size() && ModelIsSpace(text[at])) ++at;
      if (at == text.size()) return out_of_text();
      bool negative = false;
      if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
      if (at == text.size()) return out_of_text();
      if (text[at] < '0' || text[at] > '9') return count;
      uint64_t value = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = (value * 10 + static_cast<uint64_t>(text[at] - '0')) % 4294967296u;
      }
      if (negative) value = (4294967296u - value) % 4294967296u;
      values->push_back(static_cast<uint32_t>(value));
      ++count;
    } else {
      if (at == text.size()) return out_of_text();
      if (text[at] != pattern[k]) return count;
      ++at;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const char* const relative_pattern = " %d:%d.%d ";
  std::vector<uint32_t> expected;
  const int relative_count = ModelScan(text, relative_pattern, &expected);
  uint32_t values[6];
  Require(ScanFormatted(text.data(), text.size(), relative_pattern, values) == relative_count,
          "relative-time count");
  for (size_t i = 0; i < expected.size(); ++i)
    Require(values[i] == expected[i], "relative-time value");
  uint32_t milliseconds = 0;
  Require(ParseRelativeTime(text.data(), text.size(), &milliseconds) == (relative_count == 3),
          "relative time found");
  if (relative_count == 3) {
    const uint64_t model =
        ((expected[0] % 65536) * 60 + expected[1] % 65536) * 1000 + expected[2] % 65536;
    Require(milliseconds == model, "relative time value");
  }

  const char* const anchor_pattern = "Host trace dump timestamp is %d/%d %d:%d:%d.%d";
  expected.clear();
  const int anchor_count = ModelScan(text, anchor_pattern, &expected);
  Require(ScanFormatted(text.data(), text.size(), anchor_pattern, values) == anchor_count,
          "anchor count");
  for (size_t i = 0; i < expected.size(); ++i) Require(values[i] == expected[i], "anchor value");
  AnchorFields fields{};
  Require(ParseAnchorLine(text.data(), text.size(), &fields) == (anchor_count == 6),
          "anchor found");
  if (anchor_count == 6) {
    Require(fields.month == expected[0] % 65536 && fields.day == expected[1] % 65536 &&
                fields.hour == expected[2] % 65536 && fields.minute == expected[3] % 65536 &&
                fields.second == expected[4] % 65536 && fields.milliseconds == expected[5] % 65536,
            "anchor fields");
  }
  return 0;
}
