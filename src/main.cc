#include "driver.h"

#ifdef _WIN32
#include <windows.h>

#include "file_io.h"

// Windows hands the command line over as UTF-16, split by the C runtime's
// rules; inside the tool a path is UTF-8. A command line holds at most 32,767
// UTF-16 units, so any argument fits; one that is no valid UTF-16 (a lone
// surrogate) reaches the driver as no argument at all.
int wmain(int argc, wchar_t** argv) {
  static char source_path[kPathCapacity];
  const char* arguments[2] = {"tracestamp", nullptr};
  if (argc >= 2 && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[1], -1, source_path,
                                       sizeof(source_path), nullptr, nullptr) != 0) {
    arguments[1] = source_path;
  }
  return RunTraceStamp(argc < 2 ? 1 : 2, arguments);
}
#else
int main(int argc, char** argv) { return RunTraceStamp(argc, argv); }
#endif
