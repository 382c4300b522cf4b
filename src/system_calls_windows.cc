#include "system_calls_windows.h"

#include <io.h>

SystemCalls system_calls = {GetFullPathNameW,
                            CreateFileW,
                            _open_osfhandle,
                            _read,
                            _write,
                            _lseeki64,
                            _fstat64,
                            _close,
                            _dup,
                            GetFileInformationByHandle,
                            GetFileInformationByHandleEx,
                            GetFileAttributesW,
                            LockFileEx,
                            SetFileInformationByHandle};
