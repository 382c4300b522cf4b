// The zone a run reads every moment in: the one --tz names, or else the
// one TRACESTAMP_TZ names (the host's zone, for runs that pass no
// options, such as Explorer's Send to), or else the zone of the machine
// that stamps (TZ, /etc/localtime, Windows' own). Loaded once, before any
// trace is touched; a zone that cannot be known is told, never guessed.
#pragma once

#include "time_zone.h"
#include "zone_data.h"

struct RunZone {
  TimeZone zone;
  ZoneSource source;
  const char* name;         // --tz's, TRACESTAMP_TZ's or TZ's; null for the system's own
  const char* system_name;  // the system's own name for its zone; empty for none
};

enum class RunZoneStatus {
  kLoaded,
  kNoSuchZone,      // the name is no zone in `folder`
  kNameUnread,      // the named zone's file could not be read: `error`
  kTzNamesNothing,  // TZ names no zone file (`path`) and is no rule
  kNoZoneData,      // the machine's zone file `path` is damaged, or no zone data
  kMachineUnread,   // the machine's zone file `path` could not be read: `error`
};

struct RunZoneLoading {
  RunZoneStatus status;
  SystemError error;
  bool tz_file_only;  // with kTzNamesNothing: TZ began with ":", which names a file alone
  char folder[kZonePathCapacity];  // the zone data's, where a name was looked up
  char path[kZonePathCapacity];    // the zone file read or tried; empty for none
};

// Loads into `*zone` the zone `option` names (--tz; null for none), or the
// one TRACESTAMP_TZ names, or else the machine's.
RunZoneLoading LoadRunZone(const char* option, RunZone* zone);
