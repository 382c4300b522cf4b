// The system's calls under the file layer and the copy's steps on Windows
// (the C runtime's and the kernel's), gathered in one table that the code
// calls them through. A test puts calls of its own in its place to fail any
// of them at a chosen point (tests/system_call_faults.h): Windows can
// preload nothing into the tool. Nothing else changes it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>

struct SystemCalls {
  DWORD (*GetFullPathNameW)
  (const wchar_t* path, DWORD capacity, wchar_t* full_path, wchar_t** last_part);
  HANDLE(*CreateFileW)
  (const wchar_t* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
   DWORD disposition, DWORD attributes, HANDLE template_file);
  int (*_open_osfhandle)(intptr_t handle, int flags);
  int (*_read)(int file, void* into, unsigned int count);
  int (*_write)(int file, const void* data, unsigned int count);
  int64_t (*_lseeki64)(int file, int64_t offset, int origin);
  int (*_fstat64)(int file, struct _stat64* facts);
  int (*_close)(int file);
  int (*_dup)(int file);
  BOOL (*GetFileInformationByHandle)(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  BOOL(*GetFileInformationByHandleEx)
  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size);
  DWORD (*GetFileAttributesW)(const wchar_t* path);
  BOOL(*LockFileEx)
  (HANDLE file, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,
   OVERLAPPED* where);
  BOOL(*SetFileInformationByHandle)
  (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size);
};

extern SystemCalls system_calls;
