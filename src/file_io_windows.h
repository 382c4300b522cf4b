// What the Windows files share beyond file_io.h: paths in their long
// UTF-16 form, and files opened as Windows opens them for others.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "file_io.h"

constexpr size_t kWidePathCapacity = 32768;  // the limit and a terminator

// Windows paths are UTF-16 and, in their plain form, at most 259 characters
// long: this gives the "\\?\" form of the full path of `path` (UTF-8), which
// reaches the system's limit. Fails when `path` is no UTF-8 text or its long
// form is past the limit.
SystemError ToLongWidePath(const char* path, wchar_t (&long_path)[kWidePathCapacity]);

// Opens `path` with CreateFileW's `access` and `disposition` and without
// sharing restrictions (others may read, write, rename and delete too), as
// a C runtime descriptor in binary mode with `flags`, into `*file` (-1 on
// failure). `*existed`, when not null, tells whether the file was there.
SystemError OpenWithoutSharingRestrictions(const char* path, unsigned long access,
                                           unsigned long disposition, int flags, int* file,
                                           bool* existed);

// The system's handle under the descriptor `file`.
HANDLE HandleOf(int file);

// The last error of the kernel call that has just failed, as a value.
SystemError LastError();
