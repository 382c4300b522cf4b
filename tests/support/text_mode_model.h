// The slow and obvious model of reading a file in text mode, for the tests
// and fuzzers to check the block-by-block reader against.
#pragma once

#include <string>

// What reading `raw` in text mode gives: CR LF as LF, every other byte (0x1A
// too) as it is.
inline std::string TextModeText(const std::string& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}
