// The faulty table on Windows: the C runtime's calls fail as the runtime
// does (-1, with the system's code in _doserrno), the kernel's with their
// failure value and the code as the last error.
#include <errno.h>
#include <io.h>
#include <stdlib.h>

#include "system_call_faults.h"
#include "system_calls_windows.h"

SystemCalls real_system_calls;

namespace {

enum Index {
#define TRACESTAMP_INDEX(name, result, parameters, failure, carrier) k_##name,
  TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_INDEX)
#undef TRACESTAMP_INDEX
};

// Where each kind of call leaves the system's code of its failure.
void LeaveError_runtime(const PlannedFault& fault) {
  errno = EIO;
  _doserrno = static_cast<unsigned long>(fault.error);
}

void LeaveError_kernel(const PlannedFault& fault) { SetLastError(static_cast<DWORD>(fault.error)); }

// Each call's failure: its failure value, and its code where it leaves it.
#define TRACESTAMP_FAILURE(name, result, parameters, failure, carrier) \
  result Fail_##name(const PlannedFault& fault) {                      \
    LeaveError_##carrier(fault);                                       \
    return failure;                                                    \
  }
TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_FAILURE)
#undef TRACESTAMP_FAILURE

// A close that reports an error has released the descriptor all the same.
int Close(int file) {
  const PlannedFault* fault = CountCall(k__close);
  const int closed = real_system_calls._close(file);
  return fault != nullptr ? Fail__close(*fault) : closed;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                DWORD size) {
  if (const PlannedFault* fault = CountCall(k_SetFileInformationByHandle)) {
    return Fail_SetFileInformationByHandle(*fault);
  }
  if (WithoutUnnamedFiles() && kind == FileDispositionInfo) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return real_system_calls.SetFileInformationByHandle(file, kind, information, size);
}

// Every entry counted and failed as planned; reads and writes can also
// move part of their bytes, and the close and the marking for deletion have
// ways of their own.
SystemCalls FaultyTable() {
  SystemCalls calls = {
#define TRACESTAMP_FAULTY_CALL(name, result, parameters, failure, carrier) \
  FaultyCall<&SystemCalls::name>::Call<k_##name, Fail_##name>,
      TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_FAULTY_CALL)
#undef TRACESTAMP_FAULTY_CALL
  };
  calls._read = FaultyTransfer<&SystemCalls::_read>::Call<k__read, Fail__read>;
  calls._write = FaultyTransfer<&SystemCalls::_write>::Call<k__write, Fail__write>;
  calls._close = Close;
  calls.SetFileInformationByHandle = SetFileInformationByHandle;
  return calls;
}

}  // namespace

std::vector<std::string> SystemCallNames() {
  return {
#define TRACESTAMP_NAME(name, result, parameters, failure, carrier) #name,
      TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_NAME)
#undef TRACESTAMP_NAME
  };
}

void PutFaultyCallsInPlace() {
  real_system_calls = system_calls;
  system_calls = FaultyTable();
}

void PutRealCallsBack() { system_calls = real_system_calls; }
