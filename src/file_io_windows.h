// What the Windows files share beyond file_io.h: paths in their long
// UTF-16 form, and files opened as Windows opens them for others.
#pragma once

#include <cstddef>

#include "file_io.h"

constexpr size_t kWidePathCapacity = 32768;  // the limit and a terminator

// Windows paths are UTF-16 and, in their plain form, at most 259 characters
// long: this gives the "\\?\" form of the full path of `path` (UTF-8), which
// reaches the system's limit. False when `path` is no UTF-8 text or its long
// form is past the limit.
bool ToLongWidePath(const char* path, wchar_t (&long_path)[kWidePathCapacity]);

// Opens `path` with CreateFileW's `access` and `disposition` and without
// sharing restrictions (others may read, write, rename and delete too), as
// a C runtime descriptor in binary mode with `flags`; -1 on failure. On
// success the last error is CreateFileW's own.
int OpenWithoutSharingRestrictions(const char* path, unsigned long access,
                                   unsigned long disposition, int flags);
