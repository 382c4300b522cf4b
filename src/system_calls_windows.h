// The system's calls under the file layer and the copy's steps on Windows
// (the C runtime's and the kernel's), gathered in one table that the code
// calls them through. A test puts calls of its own in its place to fail any
// of them at a chosen point (tests/support/system_call_faults.h): Windows can
// preload nothing into the tool. Nothing else changes it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>

// The one list of them, from which the table, its tool's entries, the
// tests' faulty entries and their names are all made: for each, its name,
// what it returns, its parameters, what it gives on failure, and where it
// leaves why: the C runtime's calls in _doserrno (`runtime`), the kernel's
// as the thread's last error (`kernel`).
#define TRACESTAMP_SYSTEM_CALLS(X)                                                                \
  X(GetFullPathNameW, DWORD,                                                                      \
    (const wchar_t* path, DWORD capacity, wchar_t* full_path, wchar_t** last_part), 0, kernel)    \
  X(CreateFileW, HANDLE,                                                                          \
    (const wchar_t* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,             \
     DWORD disposition, DWORD attributes, HANDLE template_file),                                  \
    INVALID_HANDLE_VALUE, kernel)                                                                 \
  X(_open_osfhandle, int, (intptr_t handle, int flags), -1, runtime)                              \
  X(_read, int, (int file, void* into, unsigned int count), -1, runtime)                          \
  X(_write, int, (int file, const void* data, unsigned int count), -1, runtime)                   \
  X(_lseeki64, int64_t, (int file, int64_t offset, int origin), -1, runtime)                      \
  X(_fstat64, int, (int file, struct _stat64* facts), -1, runtime)                                \
  X(_close, int, (int file), -1, runtime)                                                         \
  X(GetFileInformationByHandle, BOOL, (HANDLE file, BY_HANDLE_FILE_INFORMATION * information),    \
    FALSE, kernel)                                                                                \
  X(GetFileAttributesW, DWORD, (const wchar_t* path), INVALID_FILE_ATTRIBUTES, kernel)            \
  X(GetFinalPathNameByHandleW, DWORD, (HANDLE file, wchar_t * path, DWORD capacity, DWORD flags), \
    0, kernel)                                                                                    \
  X(SetFileInformationByHandle, BOOL,                                                             \
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size), FALSE, kernel)  \
  X(SetFileTime, BOOL,                                                                            \
    (HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written),    \
    FALSE, kernel)                                                                                \
  X(DeleteFileW, BOOL, (const wchar_t* path), FALSE, kernel)

struct SystemCalls {
#define TRACESTAMP_DECLARE_CALL(name, result, parameters, failure, carrier) \
  result(*name) parameters;
  TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_DECLARE_CALL)
#undef TRACESTAMP_DECLARE_CALL
};

extern SystemCalls system_calls;
