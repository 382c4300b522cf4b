// Time zones: the offsets read from the zone data and from TZ rules, held
// against the C library's own reading of the same zones where there is one
// to ask (glibc), and the zone cache's answers across every change.
#include "time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "test_times.h"

namespace {

#ifdef __GLIBC__
// Zones with something of their own: offsets with seconds (Monrovia until
// 1972), summer time of half an hour (Lord Howe), a negative summer time
// (Dublin), two hours of it (Troll), offsets of 45 minutes (Chatham), a
// skipped day (Apia), rules of the southern hemisphere, and plain ones.
const char* const kZoneNames[] = {
    "Europe/Berlin",
    "America/New_York",
    "Asia/Kolkata",
    "Australia/Lord_Howe",
    "Africa/Monrovia",
    "Europe/Dublin",
    "Antarctica/Troll",
    "Pacific/Chatham",
    "Pacific/Apia",
    "America/Sao_Paulo",
    "Asia/Tehran",
    "America/St_Johns",
    "America/Santiago",
    "Australia/Sydney",
    "Europe/Moscow",
    "Pacific/Kiritimati",
    "America/Nuuk",
    "Asia/Kathmandu",
    "UTC",
    "Etc/GMT+5",
};

// TZ rules that name no zone file, so that the C library reads them as
// rules too: Julian days, days of the year, negative and late change
// times, a summer time of 90 minutes, a negative one.
const char* const kRules[] = {
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "AAA0BBB-1,J100/1,J100/2:30",
    "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "XST5XDT,59/2,300/26:30",
    "<+0530>-5:30",
    "IST-1GMT0,M10.5.0,M3.5.0/1",
};

// The C library's offset for `seconds` since 1970 in the zone TZ names now.
int64_t LibraryOffset(int64_t seconds) {
  const time_t moment = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr) return INT64_MIN;
  return local.tm_gmtoff;
}

// From 1890, the years of the zone files' oldest changes, and from 1971,
// as far back as glibc reads a TZ rule: it counts a rule's days from 1970
// even for years before that.
constexpr int64_t kFrom1890 = -2524521600;
constexpr int64_t kFrom1971 = 31536000;

// Moments to ask about: every 5 days and 7 hours from `from` to 2110 (the
// odd step meets every hour of the day), and a second either side of
// every change the zone makes in those years.
std::vector<int64_t> MomentsToAsk(const TimeZone& zone, int64_t from) {
  std::vector<int64_t> moments;
  const int64_t kFrom = from;
  constexpr int64_t kUntil = 4417977600;  // 2110-01-01
  for (int64_t at = kFrom; at < kUntil; at += 5 * 86400 + 7 * 3600) moments.push_back(at);
  for (int64_t at = kFrom; at < kUntil;) {
    const ZoneSpan span = ZoneSpanAt(zone, at);
    if (span.until >= kUntil) break;
    moments.insert(moments.end(), {span.until - 1, span.until, span.until + 1});
    at = span.until;
  }
  return moments;
}

// Holds `zone` to the C library's reading of TZ = `tz`: at each moment,
// the offset, and the span given holds that offset at both its ends.
void ExpectTheLibrarysOffsets(const TimeZone& zone, const std::string& tz, int64_t from) {
  setenv("TZ", tz.c_str(), 1);
  tzset();
  int mismatches = 0;
  for (const int64_t at : MomentsToAsk(zone, from)) {
    const ZoneSpan span = ZoneSpanAt(zone, at);
    ASSERT_LE(span.from, at) << tz;
    ASSERT_GT(span.until, at) << tz;
    const int64_t expected = LibraryOffset(at);
    if (span.offset != expected && ++mismatches <= 5) {
      ADD_FAILURE() << tz << " at " << at << ": " << span.offset << " against " << expected;
    }
    if (span.from > INT64_MIN / 2) {
      EXPECT_EQ(ZoneSpanAt(zone, span.from).offset, span.offset) << tz;
    }
    if (span.until < INT64_MAX / 2) {
      EXPECT_EQ(ZoneSpanAt(zone, span.until - 1).offset, span.offset) << tz;
    }
  }
}

// TZ as it was before each test that sets it.
class CLibraryZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* const tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) tz_before_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", tz_before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  bool had_tz_ = false;
  std::string tz_before_;
};

TEST_F(CLibraryZoneTest, ReadsEachZoneFileAsTheCLibraryDoes) {
  for (const char* const name : kZoneNames) {
    const std::string path = std::string("/usr/share/zoneinfo/") + name;
    auto zone = std::make_unique<TimeZone>();
    ASSERT_EQ(ReadZoneFile(path.c_str(), zone.get()).status, ZoneFileStatus::kRead) << path;
    ExpectTheLibrarysOffsets(*zone, ":" + path, kFrom1890);
  }
}

TEST_F(CLibraryZoneTest, ReadsEachRuleAsTheCLibraryDoes) {
  for (const char* const rule : kRules) {
    ExpectTheLibrarysOffsets(RuleZone(rule), rule, kFrom1971);
  }
}
#endif

// Two rules the C library reads otherwise: summer time all year, which it
// ends at each new year until the rule's start that same hour, and a rule
// without dates, for which it takes New York's whole history.
TEST(TimeZoneTest, ReadsSummerTimeAllYearAndARuleWithoutDates) {
  const struct {
    const char* rule;
    CalendarTime utc;
    int32_t offset;
  } cases[] = {
      {"XST5XDT,0/0,J365/25", MakeTime(2026, 1, 1, 0, 0, 0), -4 * 3600},
      {"XST5XDT,0/0,J365/25", MakeTime(2026, 1, 1, 4, 59, 59), -4 * 3600},
      {"XST5XDT,0/0,J365/25", MakeTime(2026, 7, 1), -4 * 3600},
      {"XST5XDT,0/0,J365/25", MakeTime(2026, 12, 31, 23), -4 * 3600},
      // Today's rule of the United States: 8 March to 1 November in 2026.
      {"XST5XDT", MakeTime(2026, 3, 8, 6, 59, 59), -5 * 3600},
      {"XST5XDT", MakeTime(2026, 3, 8, 7), -4 * 3600},
      {"XST5XDT", MakeTime(2026, 11, 1, 5, 59, 59), -4 * 3600},
      {"XST5XDT", MakeTime(2026, 11, 1, 6), -5 * 3600},
  };
  for (const auto& c : cases) {
    uint64_t ticks;
    ASSERT_TRUE(CalendarTimeToTicks(c.utc, &ticks));
    EXPECT_EQ(ZoneSpanAt(RuleZone(c.rule), TicksToUnixSeconds(ticks)).offset, c.offset)
        << c.rule << " at " << c.utc.month << "/" << c.utc.day << " " << c.utc.hour;
  }
}

TEST(TimeZoneTest, RefusesWhatIsNoRule) {
  const char* const refused[] = {
      "",
      "CE",                            // a name of fewer than three letters
      "CET",                           // no offset
      "CET-1CEST,M3.5.0",              // the end missing
      "CET-1CEST,M13.5.0,M10.5.0/3",   // no thirteenth month
      "CET-1CEST,M3.6.0,M10.5.0/3",    // no sixth week
      "CET-1CEST,M3.5.7,M10.5.0/3",    // no eighth day
      "CET-1CEST,J0,J100",             // Julian days begin at 1
      "CET-1CEST,366,J100",            // days of the year end at 365
      "CET-1CEST,M3.5.0/168,M10.5.0",  // later than 167 hours
      "CET-1:60",                      // no sixtieth minute
      "CET-1CEST,M3.5.0,M10.5.0/3 tail",
      "<+05",  // an unclosed name
  };
  for (const char* const text : refused) {
    ZoneRule rule;
    EXPECT_FALSE(ParseZoneRule(text, &rule)) << text;
  }
}

// Zone data of version 2 made here, field by field, to damage one at a time.
struct ZoneDataFields {
  std::vector<int64_t> changes = {-1000000000, 1000000000};
  std::vector<uint8_t> change_types = {1, 0};
  std::vector<int32_t> offsets = {3600, 7200};
  std::vector<uint8_t> summer = {0, 1};
  std::vector<uint8_t> abbreviations = {0, 4};
  std::string characters = std::string("CET\0CEST\0", 9);
  std::vector<uint8_t> indicators = {0, 0, 0, 0};  // standard/wall, then UT/local, a type each
  std::string rule = "CET-1CEST,M3.5.0,M10.5.0/3";
};

std::string BigEndian(uint64_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>(value >> (8 * i) & 0xFF);
  return text;
}

// A TZif file of the fields: an empty version-1 block, as zic -b slim
// writes, then the 64-bit data and the rule.
std::string ZoneData(const ZoneDataFields& f) {
  const auto header = [](uint32_t indicators, uint32_t changes, uint32_t types,
                         uint32_t characters) {
    return "TZif2" + std::string(15, '\0') + BigEndian(indicators, 4) + BigEndian(indicators, 4) +
           BigEndian(0, 4) + BigEndian(changes, 4) + BigEndian(types, 4) + BigEndian(characters, 4);
  };
  std::string data = header(0, 0, 1, 1) + std::string(6, '\0') + std::string(1, '\0');
  const uint32_t types = static_cast<uint32_t>(f.offsets.size());
  data += header(types, static_cast<uint32_t>(f.changes.size()), types,
                 static_cast<uint32_t>(f.characters.size()));
  for (const int64_t change : f.changes) data += BigEndian(static_cast<uint64_t>(change), 8);
  for (const uint8_t type : f.change_types) data += static_cast<char>(type);
  for (uint32_t i = 0; i < types; ++i) {
    data += BigEndian(static_cast<uint32_t>(f.offsets[i]), 4) + static_cast<char>(f.summer[i]) +
            static_cast<char>(f.abbreviations[i]);
  }
  data += f.characters;
  for (const uint8_t indicator : f.indicators) data += static_cast<char>(indicator);
  return data + "\n" + f.rule + "\n";
}

bool ParsesAsZoneData(const std::string& data) {
  auto zone = std::make_unique<TimeZone>();
  return ParseZoneData(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       zone.get());
}

// Zone data out of range is damaged zone data, refused: offsets beyond what
// any zone has had, an abbreviation past the characters, flags other than 0
// and 1, changes out of order, and the file cut short anywhere.
TEST(TimeZoneTest, RefusesZoneDataOutOfRange) {
  const ZoneDataFields good;
  ASSERT_TRUE(ParsesAsZoneData(ZoneData(good)));
  const struct {
    const char* name;
    std::function<void(ZoneDataFields*)> damage;
  } cases[] = {
      {"an offset of 2^31 - 1 seconds", [](ZoneDataFields* f) { f->offsets[1] = 0x7FFFFFFF; }},
      {"an offset of 26 hours", [](ZoneDataFields* f) { f->offsets[1] = 26 * 3600; }},
      {"an offset of -25 hours", [](ZoneDataFields* f) { f->offsets[0] = -25 * 3600; }},
      {"an abbreviation past the characters", [](ZoneDataFields* f) { f->abbreviations[1] = 9; }},
      {"summer time flagged 2", [](ZoneDataFields* f) { f->summer[1] = 2; }},
      {"a standard/wall indicator of 2", [](ZoneDataFields* f) { f->indicators[0] = 2; }},
      {"a UT/local indicator of 255", [](ZoneDataFields* f) { f->indicators[3] = 255; }},
      {"a change of a type past the types", [](ZoneDataFields* f) { f->change_types[0] = 2; }},
      {"changes out of order",
       [](ZoneDataFields* f) {
         f->changes = {1000000000, -1000000000};
       }},
      {"a rule that is none", [](ZoneDataFields* f) { f->rule = "CET-1CEST,M3.5"; }},
  };
  for (const auto& c : cases) {
    ZoneDataFields fields;
    c.damage(&fields);
    EXPECT_FALSE(ParsesAsZoneData(ZoneData(fields))) << c.name;
  }
  const std::string whole = ZoneData(good);
  for (size_t length = 0; length < whole.size(); ++length) {
    EXPECT_FALSE(ParsesAsZoneData(whole.substr(0, length))) << "cut at " << length;
  }
  // The edges of what a zone may have had stand.
  ZoneDataFields edges;
  edges.offsets = {-89999, 93599};
  EXPECT_TRUE(ParsesAsZoneData(ZoneData(edges)));
}

// A change at any moment of 64 bits, with a rule after it, is read, and the
// rule's days are worked out without overflowing at any moment asked.
TEST(TimeZoneTest, WorksOutTheRuleAtAnyMomentAfterAnyChange) {
  for (const int64_t last : {int64_t{1000000000}, (int64_t{1} << 62), INT64_MAX - 1, INT64_MAX}) {
    ZoneDataFields fields;
    fields.changes = {-1000000000, last};
    auto zone = std::make_unique<TimeZone>();
    const std::string data = ZoneData(fields);
    ASSERT_TRUE(
        ParseZoneData(reinterpret_cast<const unsigned char*>(data.data()), data.size(), zone.get()))
        << last;
    for (const int64_t at :
         {INT64_MIN, int64_t{-1} << 62, int64_t{0}, int64_t{1} << 53, last - 1, last, INT64_MAX}) {
      const ZoneSpan span = ZoneSpanAt(*zone, at);
      EXPECT_TRUE(span.from <= at && (at < span.until || span.until == INT64_MAX))
          << last << " " << at;
      EXPECT_TRUE(span.offset == 3600 || span.offset == 7200) << last << " " << at;
    }
  }
}

TEST(TimeZoneTest, RefusesWhatIsNoZoneData) {
  const std::string refused[] = {
      "",
      "TZif",
      "TZif2" + std::string(39, '\0'),
      "not zone data at all, but long enough to hold a header of forty-four bytes",
  };
  for (const std::string& data : refused) {
    auto zone = std::make_unique<TimeZone>();
    EXPECT_FALSE(
        ParseZoneData(reinterpret_cast<const unsigned char*>(data.data()), data.size(), zone.get()))
        << data.size() << " bytes";
  }
}

TEST(TimeZoneTest, TakesOnlyTheShapeOfAZonesName) {
  for (const char* const name : {"Europe/Berlin", "UTC", "Etc/GMT+5", "America/Port-au-Prince",
                                 "America/Argentina/Buenos_Aires"}) {
    EXPECT_TRUE(IsZoneName(name)) << name;
  }
  for (const char* const name :
       {"", "/etc/passwd", "../etc/passwd", "Europe/../../x", "Europe/", "Europe//Berlin",
        ".hidden", "-x", "Europe/Berlin\\x", "Europe/Ber lin", "C:/x"}) {
    EXPECT_FALSE(IsZoneName(name)) << name;
  }
}

// The cache asks the zone again only where the span it holds ends: a
// summer time of 90 minutes inside one day is met minute by minute, and
// lines read backwards across it too.
TEST(TimeZoneTest, TheCacheMissesNoChangeHoweverShort) {
  // Summer time from day 100 01:00 to 02:30, local: 01:00 to 01:30 UTC.
  const TimeZone& zone = RuleZone("AAA0BBB-1,J100/1,J100/2:30");
  uint64_t day_start;
  ASSERT_TRUE(CalendarTimeToTicks(MakeTime(2026, 4, 10), &day_start));
  const uint64_t summer_from = day_start + 3600 * kTicksPerSecond;
  const uint64_t summer_until = day_start + 5400 * kTicksPerSecond;
  ZoneCache cache = StartZoneCache(zone);
  for (const bool backwards : {false, true}) {
    for (int minute = 0; minute < 24 * 60; ++minute) {
      const int at = backwards ? 24 * 60 - 1 - minute : minute;
      const uint64_t utc = day_start + static_cast<uint64_t>(at) * 60 * kTicksPerSecond;
      const bool summer = utc >= summer_from && utc < summer_until;
      uint64_t local = 0;
      ASSERT_TRUE(UtcTicksToLocal(utc, &cache, &local));
      EXPECT_EQ(local - utc, summer ? 3600 * kTicksPerSecond : 0) << "minute " << at;
    }
  }
}

}  // namespace
