// The faulty table on Windows: the C runtime's calls fail as the runtime
// does (-1, with the system's code in _doserrno), the kernel's with their
// failure value and the code as the last error.
#include <errno.h>
#include <io.h>
#include <stdlib.h>

#include "system_call_faults.h"
#include "system_calls_windows.h"

// Holds the working table while the faulty one stands in system_calls, so that Close and
// LockFileEx have something to forward to.
SystemCalls real_system_calls;

namespace {

// Positions match SystemCallNames and the entries of kFaultyCalls; a call added to one list needs
// the same place in the others.
enum Index {
  kGetFullPathNameW,
  kCreateFileW,
  kOpenOsfhandle,
  kRead,
  kWrite,
  kLseeki64,
  kFstat64,
  kClose,
  kDup,
  kGetFileInformationByHandle,
  kGetFileInformationByHandleEx,
  kGetFileAttributesW,
  kLockFileEx,
  kSetFileInformationByHandle
};

template <typename Result>
Result FailAsRuntime(const PlannedFault& fault) {
  // errno is EIO whatever the planned fault; the particular code is found only in _doserrno.
  errno = EIO;
  _doserrno = static_cast<unsigned long>(fault.error);
  return -1;
}

// The failure value is a parameter because it differs by call: FALSE for the BOOL calls, 0 for
// GetFullPathNameW, INVALID_FILE_ATTRIBUTES for GetFileAttributesW.
template <typename Result, Result kFailure>
Result FailAsKernel(const PlannedFault& fault) {
  SetLastError(static_cast<DWORD>(fault.error));
  return kFailure;
}

// Separate from FailAsKernel because INVALID_HANDLE_VALUE is an integer cast to a pointer, which
// can't be a template argument.
HANDLE FailAsKernelHandle(const PlannedFault& fault) {
  SetLastError(static_cast<DWORD>(fault.error));
  return INVALID_HANDLE_VALUE;
}

// A close that reports an error has released the descriptor all the same.
int Close(int file) {
  const PlannedFault* fault = CountCall(kClose);
  // Closes for real first, so that a planned failure leaks no descriptor and its codes aren't
  // overwritten by the real call.
  const int closed = real_system_calls._close(file);
  return fault != nullptr ? FailAsRuntime<int>(*fault) : closed;
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,
                OVERLAPPED* where) {
  if (const PlannedFault* fault = CountCall(kLockFileEx)) {
    return FailAsKernel<BOOL, FALSE>(*fault);
  }
  if (!WithoutLocks()) {
    return real_system_calls.LockFileEx(file, flags, reserved, length_low, length_high, where);
  }
  // With locks switched off the call fails as an unsupported one, and the real LockFileEx isn't
  // reached.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

template <auto kMember, int kIndex, auto kFail>
constexpr auto kCounted = FaultyCall<kMember>::template Call<kIndex, kFail>;

// Entries are matched to the members of SystemCalls by position, so their order must follow that
// struct. Reads and writes go through FaultyTransfer, the others through FaultyCall or a function
// above.
const SystemCalls kFaultyCalls = {
    kCounted<&SystemCalls::GetFullPathNameW, kGetFullPathNameW, FailAsKernel<DWORD, 0>>,
    kCounted<&SystemCalls::CreateFileW, kCreateFileW, FailAsKernelHandle>,
    kCounted<&SystemCalls::_open_osfhandle, kOpenOsfhandle, FailAsRuntime<int>>,
    FaultyTransfer<&SystemCalls::_read>::Call<kRead, FailAsRuntime<int>>,
    FaultyTransfer<&SystemCalls::_write>::Call<kWrite, FailAsRuntime<int>>,
    kCounted<&SystemCalls::_lseeki64, kLseeki64, FailAsRuntime<int64_t>>,
    kCounted<&SystemCalls::_fstat64, kFstat64, FailAsRuntime<int>>,
    Close,
    kCounted<&SystemCalls::_dup, kDup, FailAsRuntime<int>>,
    kCounted<&SystemCalls::GetFileInformationByHandle, kGetFileInformationByHandle,
             FailAsKernel<BOOL, FALSE>>,
    kCounted<&SystemCalls::GetFileInformationByHandleEx, kGetFileInformationByHandleEx,
             FailAsKernel<BOOL, FALSE>>,
    kCounted<&SystemCalls::GetFileAttributesW, kGetFileAttributesW,
             FailAsKernel<DWORD, INVALID_FILE_ATTRIBUTES>>,
    LockFileEx,
    kCounted<&SystemCalls::SetFileInformationByHandle, kSetFileInformationByHandle,
             FailAsKernel<BOOL, FALSE>>,
};

}  // namespace

std::vector<std::string> SystemCallNames() {
  return {"GetFullPathNameW",
          "CreateFileW",
          "_open_osfhandle",
          "_read",
          "_write",
          "_lseeki64",
          "_fstat64",
          "_close",
          "_dup",
          "GetFileInformationByHandle",
          "GetFileInformationByHandleEx",
          "GetFileAttributesW",
          "LockFileEx",
          "SetFileInformationByHandle"};
}

void PutFaultyCallsInPlace() {
  // Must come before the assignment below, which overwrites the real table.
  real_system_calls = system_calls;
  system_calls = kFaultyCalls;
}

void PutRealCallsBack() { system_calls = real_system_calls; }
