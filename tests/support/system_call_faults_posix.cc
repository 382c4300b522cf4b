// The faulty table on POSIX systems: every call fails as the system's do,
// with -1 and errno.
#include <errno.h>
#include <fcntl.h>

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

// Whether a file is to be made without a name that the test has every new
// file named.
bool RefusedUnnamed(int flags) {
#ifdef O_TMPFILE
  if (WithoutUnnamedFiles() && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return true;
  }
#endif
  static_cast<void>(flags);
  return false;
}

int Open(const char* path, int flags, mode_t mode) {
  if (const PlannedFault* fault = CountCall(k_open)) return Fail<int>(*fault);
  if (RefusedUnnamed(flags)) return -1;
  return real_system_calls.open(path, flags, mode);
}

int OpenAt(int folder, const char* path, int flags, mode_t mode) {
  if (const PlannedFault* fault = CountCall(k_openat)) return Fail<int>(*fault);
  if (RefusedUnnamed(flags)) return -1;
  return real_system_calls.openat(folder, path, flags, mode);
}

// Every entry counted and failed as planned; reads and writes can also
// move part of their bytes, and the close and the opens have ways of their own.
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
  calls.open = Open;
  calls.openat = OpenAt;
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
