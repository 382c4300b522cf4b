// The ways of finding lines that the stamping pass and the survey of a
// trace choose from by the processor.
#pragma once

// How the stamping and the survey find their lines. Every way gives the
// same copy, byte for byte, and the same survey; the tests run each that
// this build and processor offer.
enum class LineScan {
  kPieceByPiece,  // every line read as a piece (ReadPiece): the reference
  kPortable,      // whole lines, their ends found eight bytes at a time
  kSse2,          // ... sixteen at a time, x86-64's baseline
  kAvx2,          // ... thirty-two at a time, on x86-64 processors with AVX2 and BMI1
  kNeon,          // ... sixteen at a time on ARM64
};

// The ways this build offers on this processor, the reference first and
// the fastest last.
struct LineScans {
  LineScan scans[4];
  int count;
};
LineScans AvailableLineScans();

// The fastest of AvailableLineScans.
LineScan BestLineScan();
