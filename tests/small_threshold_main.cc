// The tool as users run it, but copying on a second thread from
// 1 MiB on rather than 24: tests of two-thread runs then need traces of a
// few MB, not tens.
#include "copy_thread.h"
#include "driver.h"
#include "small_threshold.h"

int main(int argc, char** argv) {
  copy_thread_threshold = kSmallCopyThreadThreshold;
  return RunTraceStamp(argc, argv);
}
