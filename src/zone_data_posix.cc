// The zone data and the local zone on POSIX systems.
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "zone_data.h"

size_t GetZoneDataFolder(char* folder, size_t capacity) {
  const char* const from = getenv("TZDIR");
  // A TZDIR that is set but empty counts as unset.
  const char* const path = from != nullptr && from[0] != '\0' ? from : "/usr/share/zoneinfo";
  const size_t length = strlen(path);
  const bool separator = length > 0 && path[length - 1] == '/';
  // snprintf returns the length the whole text needs, even when it cuts it. The default folder is
  // 19 characters, 20 with its separator, so it takes a capacity of at least 21.
  const int written = snprintf(folder, capacity, "%s%s", path, separator ? "" : "/");
  return written > 0 && static_cast<size_t>(written) < capacity ? static_cast<size_t>(written) : 0;
}

void LoadLocalZone(TimeZone* zone, LocalZoneLoading* loading) {
  loading->error = kSucceeded;
  char* const path = loading->path;
  const char* const tz = getenv("TZ");
  if (tz == nullptr) {
    loading->source = ZoneSource::kSystem;
    snprintf(path, sizeof(loading->path), "/etc/localtime");
    const ZoneFileReading reading = ReadZoneFile(path, zone);
    loading->error = reading.error;
    if (reading.status != ZoneFileStatus::kRead) MakeUtcZone(zone);
    return;
  }
  loading->source = ZoneSource::kTzVariable;
  const char* const name = tz[0] == ':' ? tz + 1 : tz;
  const bool absolute = name[0] == '/';
  // The folder goes straight into loading->path and the name is appended at that offset: 20 for
  // "/usr/share/zoneinfo/", 0 for an absolute name, which then fills the path alone.
  const size_t folder = absolute ? 0 : GetZoneDataFolder(path, sizeof(loading->path));
  const int length = snprintf(path + folder, sizeof(loading->path) - folder, "%s", name);
  // For a relative name, folder == 0 means the folder did not fit; without this test the bare name
  // would be opened from the working directory.
  const bool fits = (absolute || folder > 0) && length >= 0 &&
                    folder + static_cast<size_t>(length) < sizeof(loading->path);
  if (name[0] != '\0' && fits) {
    const ZoneFileReading reading = ReadZoneFile(path, zone);
    loading->error = reading.error;
    if (reading.status == ZoneFileStatus::kRead) return;
  } else {
    // The buffer may hold a bare folder or a cut name that was never tried, so it is emptied.
    path[0] = '\0';
  }
  // Neither a file nor a rule: UTC, as the C library takes it.
  MakeRuleZone(name, zone);
}
