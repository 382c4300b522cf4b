// The tool's build for tests of two-thread runs (small_threshold_main.cc):
// its I/O thread starts from this size of trace.
#pragma once

#include <cstdint>

constexpr int64_t kSmallIoThreadThreshold = 1 << 20;
