// Faults inside the tool's own process, the same natively and under Wine,
// where nothing can be preloaded: while a FaultyCalls lives, every entry of
// the system-call table (system_calls_posix.h, system_calls_windows.h) is
// one that counts its calls, in every thread, and fails the planned ones;
// what the tool writes to standard output and error is caught rather than
// written. A failure is what the system gives: -1 and errno for POSIX
// calls; for the C runtime's on Windows, -1 and the system's code in
// _doserrno; for the kernel's, its failure value and the code as the last
// error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class FaultKind {
  kError,        // fails with `error`, the system's code
  kInterrupted,  // interrupted before it did anything (EINTR; POSIX only)
  kShort,        // a read or write moves only half of its bytes
};

struct PlannedFault {
  std::string call;  // the name of the table's entry ("write", "_write", "CreateFileW")
  long at;           // its n-th call, from 1
  FaultKind kind;
  int error;
};

class FaultyCalls {
 public:
  FaultyCalls();
  ~FaultyCalls();
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  // From now on these faults, each call counted from zero, nothing caught.
  void Plan(const std::vector<PlannedFault>& faults);
  // Every new file has a name while it is written, as where the system
  // makes no file without one (POSIX: a file opened with O_TMPFILE fails
  // with EOPNOTSUPP; Windows: a file cannot be marked for deletion, with
  // ERROR_NOT_SUPPORTED).
  void SetWithoutUnnamedFiles(bool without_unnamed_files);
  // How often `call` was made since the last Plan.
  long CountOf(const std::string& call) const;
  // What the tool wrote to standard output or error since the last Plan.
  std::string CaughtOutput() const;
  std::string CaughtErrors() const;
};

// The names of the table's entries, in its order.
std::vector<std::string> SystemCallNames();

// For the platform files (system_call_faults_posix.cc and
// system_call_faults_windows.cc), over what system_call_faults.cc keeps.
struct SystemCalls;
// The table as the tool had it before the faulty one took its place.
extern SystemCalls real_system_calls;
// Counts a call of the table's `index`-th entry and gives the fault planned
// for it, or null.
const PlannedFault* CountCall(int index);
// Whether every new file is to have a name while it is written.
bool WithoutUnnamedFiles();
// Keeps what the tool writes to `file`, standard output (1) or error (2).
void CatchOutput(int file, const void* data, size_t length);
// Swap the faulty table in and the real one back.
void PutFaultyCallsInPlace();
void PutRealCallsBack();

// The table's entry `kMember` with its calls counted as the `kIndex`-th;
// a planned fault is returned through `kFail`, as the entry fails.
template <auto kMember>
struct FaultyCall;
template <typename Result, typename... Arguments, Result (*SystemCalls::*kMember)(Arguments...)>
struct FaultyCall<kMember> {
  template <int kIndex, Result (*kFail)(const PlannedFault& fault)>
  static Result Call(Arguments... arguments) {
    if (const PlannedFault* fault = CountCall(kIndex)) return kFail(*fault);
    return (real_system_calls.*kMember)(arguments...);
  }
};

// The same for a read or a write (`file`, bytes, `count`): a short fault
// moves half of the bytes, and what is written to standard output or error
// is caught.
template <auto kMember>
struct FaultyTransfer;
template <typename Result, typename Bytes, typename Count,
          Result (*SystemCalls::*kMember)(int file, Bytes bytes, Count count)>
struct FaultyTransfer<kMember> {
  template <int kIndex, Result (*kFail)(const PlannedFault& fault)>
  static Result Call(int file, Bytes bytes, Count count) {
    const PlannedFault* fault = CountCall(kIndex);
    if (fault != nullptr && fault->kind != FaultKind::kShort) return kFail(*fault);
    if (fault != nullptr && count > 1) count /= 2;
    if (file != 1 && file != 2) return (real_system_calls.*kMember)(file, bytes, count);
    CatchOutput(file, bytes, count);
    return static_cast<Result>(count);
  }
};
