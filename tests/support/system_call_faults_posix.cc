// The faulty table on POSIX systems: every call fails as the system's do,
// with -1 and errno.
#include <errno.h>

#include "system_call_faults.h"
#include "system_calls_posix.h"

SystemCalls real_system_calls;

namespace {

enum Index {
#define TRACESTAMP_INDEX(name, result, parameters, tools) k_##name,
  TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_INDEX)
#undef TRACESTAMP_INDEX
};

template <typename Result>
Result Fail(const PlannedFault& fault) {
  errno = fault.kind == FaultKind::kInterrupted ? EINTR : fault.error;
  return -1;
}

// As on Linux, a close that reports an error has released the descriptor.
int Close(int file) {
  const PlannedFault* fault = CountCall(k_close);
  const int closed = real_system_calls.close(file);
  return fault != nullptr ? Fail<int>(*fault) : closed;
}

int Flock(int file, int operation) {
  if (const PlannedFault* fault = CountCall(k_flock)) return Fail<int>(*fault);
  if (!WithoutLocks()) return real_system_calls.flock(file, operation);
  errno = ENOLCK;
  return -1;
}

// Every entry counted and failed as planned; reads and writes can also
// move part of their bytes, and the close and the lock have ways of their own.
SystemCalls FaultyTable() {
  SystemCalls calls = {
#define TRACESTAMP_FAULTY_CALL(name, result, parameters, tools) \
  FaultyCall<&SystemCalls::name>::Call<k_##name, Fail<result>>,
      TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_FAULTY_CALL)
#undef TRACESTAMP_FAULTY_CALL
  };
  calls.read = FaultyTransfer<&SystemCalls::read>::Call<k_read, Fail<ssize_t>>;
  calls.write = FaultyTransfer<&SystemCalls::write>::Call<k_write, Fail<ssize_t>>;
  calls.close = Close;
  calls.flock = Flock;
  return calls;
}

}  // namespace

std::vector<std::string> SystemCallNames() {
  return {
#define TRACESTAMP_NAME(name, result, parameters, tools) #name,
      TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_NAME)
#undef TRACESTAMP_NAME
  };
}

void PutFaultyCallsInPlace() {
  real_system_calls = system_calls;
  system_calls = FaultyTable();
}

void PutRealCallsBack() { system_calls = real_system_calls; }
