#include "driver.h"

#ifdef _WIN32
#include <windows.h>

#include "file_io.h"

// Windows hands the command line over as UTF-16, split by the C runtime's
// rules; inside the tool a path is UTF-8. A command line holds at most
// 32,767 UTF-16 units, each at most three bytes of UTF-8, so every argument
// fits, each with its terminator. One that is no valid UTF-16 (a lone
// surrogate) reaches the driver as an empty argument, an invalid file name.
int wmain(int argc, wchar_t** argv) {
  static char utf8[kPathCapacity + 32768];
  static const char* arguments[32768];
  size_t used = 0;
  int count = 0;
  for (int i = 0; i < argc && count < 32767; ++i) {
    char* const argument = utf8 + used;
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, argument,
                                           static_cast<int>(sizeof(utf8) - used), nullptr, nullptr);
    if (length == 0) {
      argument[0] = '\0';
      used += 1;
    } else {
      used += static_cast<size_t>(length);
    }
    arguments[count++] = argument;
  }
  arguments[count] = nullptr;
  return RunTraceStamp(count, arguments);
}
#else
int main(int argc, char** argv) { return RunTraceStamp(argc, argv); }
#endif
