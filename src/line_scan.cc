#include "line_scan.h"

LineScans AvailableLineScans() {
  LineScans available = {{LineScan::kPieceByPiece, LineScan::kPortable}, 2};
#if defined(__x86_64__)
  available.scans[available.count++] = LineScan::kSse2;
  // The AVX2 loop is also built for BMI1's tzcnt, which every processor
  // with AVX2 has; both are asked, as a virtual machine may hide one.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) {
    available.scans[available.count++] = LineScan::kAvx2;
  }
#elif defined(__ARM_NEON)
  available.scans[available.count++] = LineScan::kNeon;
#endif
  return available;
}

LineScan BestLineScan() {
  const LineScans available = AvailableLineScans();
  return available.scans[available.count - 1];
}
