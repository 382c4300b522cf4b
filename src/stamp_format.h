// How a timed line's moment is written before it: the choice the command
// line makes and the stamping and its stamp's layout follow.
#pragma once

// How a timed line's moment is written before it.
enum class StampFormat {
  kTime,    // "HH:MM:SS.mmm "
  kDated,   // "YYYY-MM-DD HH:MM:SS.mmm "
  kIso,     // ISO 8601 / RFC 3339 with the zone's offset: "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM "
  kIsoUtc,  // the same in UTC: "YYYY-MM-DDTHH:MM:SS.mmmZ "
};
