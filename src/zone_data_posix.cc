// The zone data and the local zone on POSIX systems.
#include <stdlib.h>
#include <unistd.h>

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

namespace {

// The status of a zone file's reading, as the loading tells it.
LocalZoneStatus StatusOf(const ZoneFileReading& reading) {
  switch (reading.status) {
    case ZoneFileStatus::kRead:
      return LocalZoneStatus::kLoaded;
    case ZoneFileStatus::kNoZone:
      return LocalZoneStatus::kNoZoneData;
    case ZoneFileStatus::kFailed:
    case ZoneFileStatus::kMissing:
      break;
  }
  return LocalZoneStatus::kFailed;
}

// The name of the zone data's file that `path`, a symbolic link, leads to
// ("/usr/share/zoneinfo/Europe/Berlin": "Europe/Berlin"), into `name`;
// left empty where it is no link into zone data.
void NameSystemZone(const char* path, char* name, size_t capacity) {
  char target[kZonePathCapacity];
  const ssize_t length = readlink(path, target, sizeof(target) - 1);
  if (length <= 0) return;
  target[length] = '\0';
  const char* const folder = strstr(target, "zoneinfo/");
  if (folder == nullptr || !IsZoneName(folder + 9)) return;
  snprintf(name, capacity, "%s", folder + 9);
}

}  // namespace

void LoadLocalZone(TimeZone* zone, LocalZoneLoading* loading) {
  loading->status = LocalZoneStatus::kLoaded;
  loading->error = kSucceeded;
  char* const path = loading->path;
  const char* const tz = getenv("TZ");
  loading->system_name[0] = '\0';
  if (tz == nullptr) {
    loading->source = ZoneSource::kSystem;
    snprintf(path, sizeof(loading->path), "/etc/localtime");
    NameSystemZone(path, loading->system_name, sizeof(loading->system_name));
    const ZoneFileReading reading = ReadZoneFile(path, zone);
    // No zone file at all: UTC, as every C library takes it.
    if (reading.status != ZoneFileStatus::kMissing) loading->status = StatusOf(reading);
    loading->error = reading.error;
    if (reading.status != ZoneFileStatus::kRead) MakeUtcZone(zone);
    return;
  }
  loading->source = ZoneSource::kTzVariable;
  path[0] = '\0';
  MakeUtcZone(zone);
  // An empty TZ is UTC, as POSIX has it.
  if (tz[0] == '\0') return;
  const bool file_only = tz[0] == ':';
  const char* const name = file_only ? tz + 1 : tz;
  const bool absolute = name[0] == '/';
  const size_t folder = absolute ? 0 : GetZoneDataFolder(path, sizeof(loading->path));
  const int length = snprintf(path + folder, sizeof(loading->path) - folder, "%s", name);
  const bool fits = (absolute || folder > 0) && length >= 0 &&
                    folder + static_cast<size_t>(length) < sizeof(loading->path);
  if (name[0] != '\0' && fits) {
    const ZoneFileReading reading = ReadZoneFile(path, zone);
    loading->error = reading.error;
    if (reading.status != ZoneFileStatus::kMissing) {
      loading->status = StatusOf(reading);
      if (reading.status != ZoneFileStatus::kRead) MakeUtcZone(zone);
      return;
    }
  }
  // No such zone file: a rule, or nothing at all.
  if (file_only || !MakeRuleZone(name, zone)) loading->status = LocalZoneStatus::kNamesNothing;
}
