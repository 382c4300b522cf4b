// The faulty table on POSIX systems.
#include <errno.h>

#include "system_call_faults.h"
#include "system_calls_posix.h"

// Close and Flock forward through this copy, as system_calls would lead back to them once the
// faulty table is in place.
SystemCalls real_system_calls;

namespace {

// The order is that of SystemCallNames, so an index and a name at the same position mean the same
// call.
enum Index {
  kOpen,
  kRead,
  kWrite,
  kLseek,
  kFstat,
  kFtruncate,
  kFcntl,
  kClose,
  kUnlink,
  kFlock,
  kLstat,
  kStat,
  kDup2
};

template <typename Result>
Result Fail(const PlannedFault& fault) {
  // An interrupted call gets EINTR, whatever fault.error holds.
  errno = fault.kind == FaultKind::kInterrupted ? EINTR : fault.error;
  return -1;
}

// As on Linux, a close that reports an error has released the descriptor.
int Close(int file) {
  const PlannedFault* fault = CountCall(kClose);
  // The real close runs even with a fault planned, or the descriptor would leak; Fail comes after
  // it, so the planned errno stands.
  const int closed = real_system_calls.close(file);
  return fault != nullptr ? Fail<int>(*fault) : closed;
}

int Flock(int file, int operation) {
  // A planned fault comes before the lack of locks, and the call is counted in both cases.
  if (const PlannedFault* fault = CountCall(kFlock)) return Fail<int>(*fault);
  if (!WithoutLocks()) return real_system_calls.flock(file, operation);
  errno = ENOLCK;
  return -1;
}

template <auto kMember, int kIndex, typename Result>
constexpr auto kCounted = FaultyCall<kMember>::template Call<kIndex, Fail<Result>>;

const SystemCalls kFaultyCalls = {
    kCounted<&SystemCalls::open, kOpen, int>,
    FaultyTransfer<&SystemCalls::read>::Call<kRead, Fail<ssize_t>>,
    FaultyTransfer<&SystemCalls::write>::Call<kWrite, Fail<ssize_t>>,
    kCounted<&SystemCalls::lseek, kLseek, off_t>,
    kCounted<&SystemCalls::fstat, kFstat, int>,
    kCounted<&SystemCalls::ftruncate, kFtruncate, int>,
    kCounted<&SystemCalls::fcntl, kFcntl, int>,
    Close,
    kCounted<&SystemCalls::unlink, kUnlink, int>,
    Flock,
    kCounted<&SystemCalls::lstat, kLstat, int>,
    kCounted<&SystemCalls::stat, kStat, int>,
    kCounted<&SystemCalls::dup2, kDup2, int>,
};

}  // namespace

std::vector<std::string> SystemCallNames() {
  return {"open",  "read",   "write", "lseek", "fstat", "ftruncate", "fcntl",
          "close", "unlink", "flock", "lstat", "stat",  "dup2"};
}

void PutFaultyCallsInPlace() {
  // A second call without PutRealCallsBack between would save the faulty table as the real one,
  // and Close would call itself without end.
  real_system_calls = system_calls;
  system_calls = kFaultyCalls;
}

void PutRealCallsBack() { system_calls = real_system_calls; }
