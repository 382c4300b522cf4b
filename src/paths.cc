/*
 * Splits a path as text, without asking the file system: FolderOf takes whatever stands before the
 * name that FileNameOf finds.
 */
#include "paths.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

// Whether `c` ends a part of a path.
bool IsSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

}  // namespace

const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    // A path that ends in a separator gives an empty name, at its terminator.
    if (IsSeparator(*at) || (kBackslashSeparates && *at == ':')) name = at + 1;
  }
  return name;
}

bool EndsInSeparator(const char* path) {
  const size_t length = strlen(path);
  return length > 0 && IsSeparator(path[length - 1]);
}

bool FolderOf(const char* path, char* folder, size_t capacity) {
  const int length = static_cast<int>(FileNameOf(path) - path);
  // The folder keeps its separator, so "a/b" gives "a/" and "/b" gives "/".
  const int written = length == 0 ? snprintf(folder, capacity, ".")
                                  : snprintf(folder, capacity, "%.*s", length, path);
  return written > 0 && static_cast<size_t>(written) < capacity;
}
