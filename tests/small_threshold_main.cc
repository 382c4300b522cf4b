// The tool as users run it, but writing its copy on a second thread from
// 1 MiB on rather than 24: tests of two-thread runs then need traces of a
// few MB, not tens.
#include "driver.h"
#include "small_threshold.h"
#include "writer_thread.h"

int main(int argc, char** argv) {
  writer_thread_threshold = kSmallWriterThreadThreshold;
  return RunTraceStamp(argc, argv);
}
