// Clock records for tests.
#pragma once

#include <cstdint>

#include "trace_time.h"

// Values are narrowed to 16 bits without a check, so -1 becomes 65535 and 65536 becomes 0. Fields
// not set here stay zero from the braces.
inline SYSTEMTIME MakeTime(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0, int milliseconds = 0) {
  SYSTEMTIME time{};
  time.wYear = static_cast<uint16_t>(year);
  time.wMonth = static_cast<uint16_t>(month);
  time.wDay = static_cast<uint16_t>(day);
  time.wHour = static_cast<uint16_t>(hour);
  time.wMinute = static_cast<uint16_t>(minute);
  time.wSecond = static_cast<uint16_t>(second);
  time.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return time;
}
