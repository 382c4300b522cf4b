/*
 * A name given by the option or the variable is looked up as a file in the zone data folder;
 * without one, the local zone's loader decides. Either way the caller's zone is filled in and the
 * outcome comes back as a status with its details. A name that fails ends there, with no fallback
 * to the machine's zone.
 */
#include "run_zone.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Loads the zone of the name `name` from the zone data.
RunZoneLoading LoadNamedZone(const char* name, TimeZone* zone) {
  RunZoneLoading loading = {RunZoneStatus::kLoaded, kSucceeded, false, {}, {}};
  const size_t folder_length = GetZoneDataFolder(loading.folder, sizeof(loading.folder));
  const int path_length =
      snprintf(loading.path, sizeof(loading.path), "%s%s", loading.folder, name);
  // Only a zone's name is looked up: "../x" or "/x" would name other files.
  ZoneFileReading reading = {ZoneFileStatus::kMissing, kSucceeded};
  // snprintf returns the length the whole path needs, so one at or past the capacity was cut. A
  // name refused here stays kMissing and ends as kNoSuchZone.
  if (IsZoneName(name) && folder_length > 0 && path_length > 0 &&
      static_cast<size_t>(path_length) < sizeof(loading.path)) {
    reading = ReadZoneFile(loading.path, zone);
  }
  if (reading.status == ZoneFileStatus::kFailed) {
    loading.status = RunZoneStatus::kNameUnread;
    loading.error = reading.error;
  } else if (reading.status != ZoneFileStatus::kRead) {
    loading.status = RunZoneStatus::kNoSuchZone;
  }
  return loading;
}

}  // namespace

RunZoneLoading LoadRunZone(const char* option, RunZone* zone) {
  const char* const variable = getenv("TRACESTAMP_TZ");
  // An empty variable counts as unset, but an empty option is still looked up as a name.
  if (option != nullptr || (variable != nullptr && variable[0] != '\0')) {
    zone->source = option != nullptr ? ZoneSource::kOption : ZoneSource::kToolVariable;
    // Borrowed, not copied: the text must outlive `*zone`.
    zone->name = option != nullptr ? option : variable;
    zone->system_name = "";
    return LoadNamedZone(zone->name, &zone->zone);
  }
  // Static, so that the system_name taken from it below stays valid after the return.
  static LocalZoneLoading local;
  LoadLocalZone(&zone->zone, &local);
  zone->source = local.source;
  zone->name = zone->source == ZoneSource::kTzVariable ? getenv("TZ") : nullptr;
  zone->system_name = local.system_name;
  RunZoneLoading loading = {RunZoneStatus::kLoaded, local.error, false, {}, {}};
  snprintf(loading.path, sizeof(loading.path), "%s", local.path);
  switch (local.status) {
    case LocalZoneStatus::kLoaded:
      break;
    case LocalZoneStatus::kFailed:
      loading.status = RunZoneStatus::kMachineUnread;
      break;
    case LocalZoneStatus::kNoZoneData:
      loading.status = RunZoneStatus::kNoZoneData;
      break;
    case LocalZoneStatus::kNamesNothing:
      loading.status = RunZoneStatus::kTzNamesNothing;
      loading.tz_file_only = zone->name != nullptr && zone->name[0] == ':';
      break;
  }
  return loading;
}
