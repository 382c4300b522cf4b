// The tool's build for tests of two-thread runs (small_threshold_main.cc):
// its copy thread starts from this size of trace.
#pragma once

#include <cstdint>

constexpr int64_t kSmallCopyThreadThreshold = 1 << 20;
