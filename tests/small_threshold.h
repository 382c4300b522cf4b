// The tool's build for tests of two-thread runs (small_threshold_main.cc):
// its writer thread starts from this size of trace.
#pragma once

#include <cstdint>

constexpr int64_t kSmallWriterThreadThreshold = 1 << 20;
