// The tool as users run it, but with the I/O thread from
// 1 MiB on rather than 24: tests of two-thread runs then need traces of a
// few MB, not tens.
#include "driver.h"
#include "io_thread.h"
#include "small_threshold.h"

int main(int argc, char** argv) {
  io_thread_threshold = kSmallIoThreadThreshold;
  return RunTraceStamp(argc, argv);
}
