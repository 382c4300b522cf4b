// Where each system keeps the zone data, and the zone the machine that
// stamps is in: zone_data_posix.cc and zone_data_windows.cc.
#pragma once

#include <cstddef>

#include "time_zone.h"

// The folder of the zone data, with a separator at its end: TZDIR's, or
// else /usr/share/zoneinfo on POSIX systems and, on Windows, the zoneinfo
// folder beside the tool, where its packages put it. Written into
// `folder`; gives its length, 0 when it does not fit.
size_t GetZoneDataFolder(char* folder, size_t capacity);

// Where the zone a run reads its moments in comes from.
enum class ZoneSource {
  kOption,        // --tz
  kToolVariable,  // TRACESTAMP_TZ, the host's zone for runs that pass no --tz
  kTzVariable,    // TZ, on POSIX systems
  kSystem,        // the system's own: /etc/localtime, or Windows' setting
};

// What loading the zone of the machine that stamps found.
enum class LocalZoneStatus {
  kLoaded,
  kFailed,        // a zone file there could not be read: `error` says why
  kNoZoneData,    // a zone file there is no zone data, or damaged
  kNamesNothing,  // TZ names no zone in the zone data and is no rule
};

struct LocalZoneLoading {
  LocalZoneStatus status;
  ZoneSource source;
  SystemError error;             // with kFailed
  char path[kZonePathCapacity];  // the zone file read, or tried; empty for none
  // With kSystem: the system's name for its zone, where it has one (the
  // zone data's name /etc/localtime links to; Windows' key name, such as
  // "W. Europe Standard Time"); empty where it has none.
  char system_name[256];
};

// Loads the zone of the machine that stamps, as the C library would take
// it on POSIX systems: TZ's zone file (":" and a path, or a name in the zone
// data) or else its rule ("CET-1CEST,M3.5.0,M10.5.0/3"), UTC for an empty
// TZ; without TZ, /etc/localtime, or UTC where there is none. On Windows,
// the system's own zone. Where the C library would guess (UTC for a TZ
// that names nothing, or for a zone file it cannot read or make sense
// of), the loading says so instead, and the zone is then UTC: a copy
// stamped by a guess would look right and be hours off.
void LoadLocalZone(TimeZone* zone, LocalZoneLoading* loading);
