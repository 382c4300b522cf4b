// Paths as text: where their parts begin and end. Separators are "/", and
// on Windows "\\" and a drive's ":" too.
#pragma once

#include <cstddef>

// The last part of `path`, its file's name: after the last separator.
const char* FileNameOf(const char* path);

// Whether `path` ends in a separator, and so names a folder.
bool EndsInSeparator(const char* path);

// The folder that holds `path`'s file, into `folder` of `capacity` bytes:
// "." for a name alone. False when it does not fit.
bool FolderOf(const char* path, char* folder, size_t capacity);
