// The real executable, run in a fresh folder: help, version, options
// wherever they stand, and --check.
#include "end_to_end.h"

namespace {

// The help as README shows it: the block that follows "tracestamp --help".
std::string HelpInReadme() {
  const std::string readme = ReadWholeFile(TRACESTAMP_SOURCE_DIR "/README.md");
  const std::string opening = "```\nUsage: tracestamp ";
  const size_t begin = readme.find(opening);
  if (begin == std::string::npos) return "";
  const size_t end = readme.find("```\n", begin + 4);
  return readme.substr(begin + 4, end - begin - 4);
}

// --help, -h (and /? on Windows), --version and -V answer on standard
// output with status 0 wherever they stand, and touch no file. The help is
// short, and README shows it as it is.
TEST_F(EndToEndTest, AnswersHelpAndVersion) {
  WriteTrace(folder_);
  const std::map<std::string, std::string> before = Snapshot();
  for (const char* option : {"--version", "-V"}) {
    const ToolRun version = Run({option});
    EXPECT_EQ(version.standard_output, "tracestamp " TRACESTAMP_VERSION + kLineEnd) << option;
    EXPECT_EQ(version.exit_status, 0) << option;
  }
  std::vector<std::vector<std::string>> help_arguments = {
      {"--help"}, {"-h"}, {"--help", "trace.log"}, {"trace.log", "--help"}};
#ifdef _WIN32
  help_arguments.push_back({"/?"});
#endif
  const std::string help = HelpInReadme();
  ASSERT_FALSE(help.empty()) << "README shows no help";
  EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 30);
  for (const std::vector<std::string>& arguments : help_arguments) {
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.exit_status, 0) << arguments.back();
    EXPECT_EQ(run.standard_output, WithSystemLineEnds(help)) << arguments.back();
  }
  EXPECT_EQ(Snapshot(), before);
}

// Options stand anywhere, as getopt lets them mix with the traces, and
// apply to the whole run; "--" ends them. Everything is read before the
// first trace is touched: a usage error (status 2, a line on standard
// error) leaves every trace unstamped.
TEST_F(EndToEndTest, ReadsOptionsWhereverTheyStand) {
  WriteTrace(folder_);
  const std::string dated = WithCrLf(
      "2026-07-22 19:06:16.500  0:00.000 first\n"
      "2026-07-22 19:16:16.500  10:00.000 last entry\n" +
      kAnchor);
  const struct {
    std::vector<std::string> arguments;
    const char* copy_name;
    std::string copy;
  } orders[] = {
      {{"trace.log", "--date", "--year=2026"}, "trace.log.txt", dated},
      {{"--date", "--year", "2026", "trace.log"}, "trace.log.txt", dated},
      {{"trace.log", "-o", "x.txt"}, "x.txt", kStampedTrace},
      {{"-o", "x.txt", "trace.log"}, "x.txt", kStampedTrace},
      {{"--", "-odd.log"}, "-odd.log.txt", kStampedTrace},
  };
  WriteWholeFile(PathOf("-odd.log"), kTrace);
  for (const auto& c : orders) {
    fs::remove(PathFromUtf8(PathOf(c.copy_name)));
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.standard_output, "") << c.arguments[0];
    EXPECT_EQ(run.exit_status, 0) << c.arguments[0];
    EXPECT_EQ(ReadWholeFile(PathOf(c.copy_name)), c.copy) << c.arguments[0];
  }

  fs::remove_all(folder_);
  fs::create_directory(folder_);
  WriteTrace(folder_);
  WriteWholeFile(PathOf("b.log"), kTrace);
  const struct {
    std::vector<std::string> arguments;
    std::string error_output;
  } usage_errors[] = {
      {{"trace.log", "--bogus"},
       "tracestamp: --bogus is no option of tracestamp; see tracestamp --help\n"},
      {{"trace.log", "b.log", "--dates"},
       "tracestamp: --dates is no option of tracestamp; see tracestamp --help\n"},
      {{"-x", "trace.log"}, "tracestamp: -x is no option of tracestamp; see tracestamp --help\n"},
      {{"--HELP"}, "tracestamp: --HELP is no option of tracestamp; see tracestamp --help\n"},
      {{"trace.log", "-o"}, "tracestamp: -o needs a path after it; see tracestamp --help\n"},
      {{"trace.log", "-o", ""}, "tracestamp: -o needs a path after it; see tracestamp --help\n"},
      {{"-o", "a.txt", "trace.log", "-o", "b.txt"},
       "tracestamp: -o is given twice; see tracestamp --help\n"},
      {{"--year", "", "trace.log"},
       "tracestamp: \"\" is no year from 1601 to 9999; see tracestamp --help\n"},
      {{"--year=12345", "trace.log"},
       "tracestamp: 12345 is no year from 1601 to 9999; see tracestamp --help\n"},
      {{"-o", "out.txt", "trace.log", "b.log"},
       "tracestamp: -o takes one trace, and several were given; for each its copy in a folder, "
       "-o DIR/ or --output-dir DIR; see tracestamp --help\n"},
      {{"--tz", "", "trace.log"},
       "tracestamp: --tz needs a time zone after it; see tracestamp --help\n"},
      {{"trace.log", "--tz"},
       "tracestamp: --tz needs a time zone after it; see tracestamp --help\n"},
      {{"--tz", "UTC", "--tz=UTC", "trace.log"},
       "tracestamp: --tz=UTC is given twice; see tracestamp --help\n"},
      // One form of stamp to a run: the last of two would win unseen.
      {{"--date", "trace.log", "--utc"},
       "tracestamp: --utc cannot go with --date: give one form; see tracestamp --help\n"},
      {{"--iso", "--date", "trace.log"},
       "tracestamp: --date cannot go with --iso: give one form; see tracestamp --help\n"},
      {{"--utc", "--iso", "trace.log"},
       "tracestamp: --iso cannot go with --utc: give one form; see tracestamp --help\n"},
  };
  const std::map<std::string, std::string> before = Snapshot();
  for (const auto& c : usage_errors) {
    std::string error_output;
    const ToolRun run = RunCapturingErrors(c.arguments, &error_output);
    EXPECT_EQ(run.exit_status, 2) << c.error_output;
    EXPECT_EQ(run.standard_output, "") << c.error_output;
    EXPECT_EQ(error_output, c.error_output);
  }
  EXPECT_EQ(Snapshot(), before);
}

// A zone --tz names that is not in the zone data is a usage error, told
// with the folder it was looked for in, before any trace is touched; a
// name that could reach outside that folder is looked for nowhere.
TEST_F(EndToEndTest, RefusesAZoneItCannotFindBeforeAnyTraceIsTouched) {
  WriteTrace(folder_);
  const std::map<std::string, std::string> before = Snapshot();
  for (const char* const zone :
       {"Europe/Nowhere", "Europe", "../zoneinfo/UTC", "/usr/share/zoneinfo/UTC", "zone.tab"}) {
    std::string error_output;
    const ToolRun run = RunCapturingErrors({"--tz", zone, "trace.log"}, &error_output);
    EXPECT_EQ(run.exit_status, 2) << zone;
    EXPECT_EQ(run.standard_output, "") << zone;
    const std::string start = std::string("tracestamp: ") + zone + " is no time zone in ";
    const std::string end = "; see tracestamp --help\n";
    EXPECT_EQ(error_output.substr(0, start.size()), start) << error_output;
    EXPECT_TRUE(error_output.size() > start.size() + end.size() &&
                error_output.compare(error_output.size() - end.size(), end.size(), end) == 0)
        << error_output;
  }
  EXPECT_EQ(Snapshot(), before);
}

// README's --check sample is the tool's own output, byte for byte: the
// command it shows, run from the project's folder, prints what it shows.
TEST_F(EndToEndTest, ReadmesCheckSampleIsTheToolsOutput) {
  const std::string readme = ReadWholeFile(TRACESTAMP_SOURCE_DIR "/README.md");
  const std::string command =
      "$ tracestamp --check --tz Europe/Berlin --year 2026 examples/trace.log\n";
  const size_t begin = readme.find(command);
  ASSERT_NE(begin, std::string::npos) << "README shows no --check sample";
  const size_t end = readme.find("```\n", begin);
  const std::string shown = readme.substr(begin + command.size(), end - begin - command.size());
  fs::create_directory(PathOf("examples"));
  WriteWholeFile(PathOf("examples/trace.log"), ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log"));
  const ToolRun run =
      Run({"--check", "--tz", "Europe/Berlin", "--year", "2026", "examples/trace.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, WithSystemLineEnds(shown));
}

// Sets an environment variable for the runs the test starts, and puts it
// back as it was when it goes; an empty value on Windows removes it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* const before = getenv(name);
    had_ = before != nullptr;
    if (had_) before_ = before;
    Set(value);
  }
  ~ScopedVariable() { Set(had_ ? before_.c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  bool had_;
  std::string before_;
};

// TRACESTAMP_TZ names the host's zone for runs that pass no --tz; --tz wins
// over it; a name that is no zone is refused as --tz refuses it, before any
// trace is touched.
TEST_F(EndToEndTest, TakesTheHostsZoneFromTracestampTzUnlessTzIsGiven) {
  WriteTrace(folder_);
  const std::map<std::string, std::string> before = Snapshot();
  const struct {
    const char* variable;
    std::vector<std::string> options;
    int status;
    std::string zone_line;  // of --check; or the start of the error
  } cases[] = {
      {"Asia/Kolkata", {}, 0, "  zone:         Asia/Kolkata, from TRACESTAMP_TZ"},
      {"Asia/Kolkata",
       {"--tz", "Europe/Berlin"},
       0,
       "  zone:         Europe/Berlin, named by --tz"},
      {"Europe/Berlln",
       {"--tz", "Europe/Berlin"},
       0,
       "  zone:         Europe/Berlin, named by --tz"},
      {"Europe/Berlln", {}, 2, "tracestamp: TRACESTAMP_TZ=Europe/Berlln is no time zone in "},
      {"../zoneinfo/UTC", {}, 2, "tracestamp: TRACESTAMP_TZ=../zoneinfo/UTC is no time zone in "},
  };
  for (const auto& c : cases) {
    const ScopedVariable variable("TRACESTAMP_TZ", c.variable);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--check", "trace.log"});
    std::string error_output;
    const ToolRun run = RunCapturingErrors(arguments, &error_output);
    EXPECT_EQ(run.exit_status, c.status) << c.variable;
    const std::string& shown = c.status == 0 ? run.standard_output : error_output;
    EXPECT_NE(shown.find(c.zone_line), std::string::npos) << c.variable << ": " << shown;
  }
  EXPECT_EQ(Snapshot(), before);
}

#ifndef _WIN32
// TZ as the C library takes it, but never a guess: a name in the zone
// data, a path to a zone file, a POSIX rule or empty (UTC) are taken; a
// misspelt name, a missing or damaged file and a TZDIR without the zone
// are refused, naming the variable or the file, before any trace is
// touched; --tz given, TZ is not read at all.
TEST_F(EndToEndTest, TakesTzAsTheCLibraryDoesButNeverGuesses) {
  WriteTrace(folder_);
  const std::string berlin = ReadWholeFile("/usr/share/zoneinfo/Europe/Berlin");
  ASSERT_FALSE(berlin.empty());
  WriteWholeFile(PathOf("good"), berlin);
  WriteWholeFile(PathOf("damaged"), berlin.substr(0, 1000));
  fs::create_directory(PathOf("zones"));
  const std::map<std::string, std::string> before = Snapshot();
  const std::string damaged = PathOf("damaged");
  const struct {
    std::string tz;
    const char* tzdir;
    int status;
    std::string shown;  // the zone line of --check; or the whole error
  } cases[] = {
      {"Europe/Berlin", nullptr, 0, "  zone:         Europe/Berlin, from TZ\n"},
      {":" + PathOf("good"), nullptr, 0, "  zone:         :" + PathOf("good") + ", from TZ\n"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr, 0,
       "  zone:         CET-1CEST,M3.5.0,M10.5.0/3, from TZ\n"},
      {"", nullptr, 0, "  zone:         UTC, from TZ\n"},
      {"Europe/Berlln", nullptr, 2,
       "tracestamp: TZ=Europe/Berlln names no time zone: /usr/share/zoneinfo/Europe/Berlln is no "
       "zone file, and it is no POSIX rule (such as CET-1CEST,M3.5.0,M10.5.0/3); see tracestamp "
       "--help\n"},
      {":" + PathOf("missing"), nullptr, 2,
       "tracestamp: TZ=:" + PathOf("missing") + " names no time zone: " + PathOf("missing") +
           " is no zone file; see tracestamp --help\n"},
      {":" + damaged, nullptr, 2,
       "tracestamp: " + damaged +
           ": the zone file TZ names is no zone data, or it is damaged; name the trace's zone "
           "with --tz\n"},
      {"Europe/Berlin", "zones", 2,
       "tracestamp: TZ=Europe/Berlin names no time zone: zones/Europe/Berlin is no zone file, "
       "and it is no POSIX rule (such as CET-1CEST,M3.5.0,M10.5.0/3); see tracestamp --help\n"},
  };
  for (const auto& c : cases) {
    for (const bool tz_option : {false, true}) {
      const std::string point = c.tz + (tz_option ? ", with --tz" : "");
      std::vector<std::string> arguments = {"--check", "trace.log"};
      if (tz_option) arguments.insert(arguments.begin(), {"--tz", "Asia/Kolkata"});
      std::string error_output;
      const ToolRun run = RunCapturingErrors(arguments, &error_output, [&c] {
        setenv("TZ", c.tz.c_str(), 1);
        if (c.tzdir != nullptr) setenv("TZDIR", c.tzdir, 1);
      });
      // --tz reads the zone data of TZDIR, which that case empties.
      const bool refused = tz_option ? c.tzdir != nullptr : c.status != 0;
      EXPECT_EQ(run.exit_status, refused ? 2 : 0) << point;
      if (tz_option) {
        if (!refused) {
          EXPECT_NE(run.standard_output.find("  zone:         Asia/Kolkata, named by --tz"),
                    std::string::npos)
              << point;
        }
      } else if (c.status == 0) {
        EXPECT_NE(run.standard_output.find(c.shown), std::string::npos)
            << point << ": " << run.standard_output;
        EXPECT_EQ(error_output, "") << point;
      } else {
        EXPECT_EQ(run.standard_output, "") << point;
        EXPECT_EQ(error_output, c.shown) << point;
      }
    }
  }
  EXPECT_EQ(Snapshot(), before);
}
#endif

// --check reads each trace as a run would and writes nothing: what it
// found on standard output; a trace a run would refuse, refused alike.
TEST_F(EndToEndTest, ChecksATraceWithoutWritingAnything) {
  WriteWholeFile(PathOf("trace.log"), ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log"));
  WriteWholeFile(PathOf("crlf.log"), WithCrLf(kTrace));
  WriteWholeFile(PathOf("no-anchor.log"), " 1:00.000 a\n");
  const std::map<std::string, std::string> before = Snapshot();
  const ToolRun run = Run({"--check", "--year=2026", "--tz", "UTC", "trace.log", "crlf.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(
      run.standard_output,
      WithSystemLineEnds(
          "trace.log\n"
          "  zone:         UTC, named by --tz\n"
          "  anchor:       line 16, byte 635: Host trace dump timestamp is 7/22 19:16:16.500\n"
          "  anchor time:  2026-07-22 19:16:16.500, its year named by --year\n"
          "  first timed:  2026-07-22 18:15:01.000 +00:00, line 2\n"
          "  last timed:   2026-07-22 19:16:16.500 +00:00, line 15\n"
          "  timed lines:  11 of 16, 11 stamped\n"
          "  line ends:    LF (16 LF, 0 CR LF)\n"
          "crlf.log\n"
          "  zone:         UTC, named by --tz\n"
          "  anchor:       line 3, byte 40: Host trace dump timestamp is 7/22 19:16:16.500\n"
          "  anchor time:  2026-07-22 19:16:16.500, its year named by --year\n"
          "  first timed:  2026-07-22 19:06:16.500 +00:00, line 1\n"
          "  last timed:   2026-07-22 19:16:16.500 +00:00, line 2\n"
          "  timed lines:  2 of 3, 2 stamped\n"
          "  line ends:    CR LF (0 LF, 3 CR LF)\n"));

  // The year by the file's time, and where it came from.
  constexpr int64_t k15January2027 = 1800014400;  // noon UTC
  SetModificationTime(PathOf("crlf.log"), k15January2027);
  const ToolRun by_file_time = Run({"crlf.log", "--check"});
  EXPECT_EQ(by_file_time.exit_status, 0);
  EXPECT_NE(by_file_time.standard_output.find(
                "  anchor time:  2026-07-22 19:16:16.500, its year by the file's time (last "
                "written 2027-01-1"),
            std::string::npos)
      << by_file_time.standard_output;

  std::string error_output;
  const ToolRun failed = RunCapturingErrors({"--check", "no-anchor.log"}, &error_output);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.standard_output, WithCrLf(" Failed to parse DSP trace start time stamp!\n"));
  EXPECT_EQ(error_output, Why("no-anchor.log", kNoAnchorLine));
  EXPECT_EQ(Snapshot(), before);
}

// Text from outside (a name, an anchor line) reaches the terminal on one
// line each, what a terminal would act on escaped; a report is whole.
TEST_F(EndToEndTest, ShowsNamesAndLinesFromOutsideSafely) {
  WriteWholeFile(PathOf("escape.log"),
                 " 1:00.000 a\nHost trace dump timestamp is 7/22 19:16:16.500 "
                 "\x1b]0;title\a\x1b[2J\n");
  const ToolRun run = Run({"--check", "--year=2026", "--tz", "UTC", "escape.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output,
            WithSystemLineEnds("escape.log\n"
                               "  zone:         UTC, named by --tz\n"
                               "  anchor:       line 2, byte 12: \"Host trace dump timestamp is "
                               "7/22 19:16:16.500 \\x1B]0;title\\x07\\x1B[2J\"\n"
                               "  anchor time:  2026-07-22 19:16:16.500, its year named by --year\n"
                               "  first timed:  2026-07-22 19:16:16.500 +00:00, line 1\n"
                               "  last timed:   2026-07-22 19:16:16.500 +00:00, line 1\n"
                               "  timed lines:  1 of 2, 1 stamped\n"
                               "  line ends:    LF (2 LF, 0 CR LF)\n"));
#ifndef _WIN32
  // Names that hold a line end or an escape (no Windows name can).
  const std::string forged = "a\nfake: Stamped OK.log";
  WriteWholeFile(PathOf(forged), "no anchor\n");
  std::string error_output;
  const ToolRun failed = RunCapturingErrors({forged}, &error_output);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.standard_output, WithCrLf(" Failed to parse DSP trace start time stamp!\n"));
  EXPECT_EQ(error_output, Why("\"a\\nfake: Stamped OK.log\"", kNoAnchorLine));

  // A path of 3,400 bytes and an anchor line of 450: the report is whole,
  // and shows the path's end as every message does.
  std::string path;
  for (int i = 0; i < 14; ++i) path += std::string(240, static_cast<char>('a' + i)) + "/";
  fs::create_directories(PathFromUtf8(PathOf(path)));
  path += "long.log";
  const std::string long_anchor =
      "Host trace dump timestamp is 7/22 19:16:16.500 " + std::string(403, 'x');
  WriteWholeFile(PathOf(path), " 1:00.000 a\n" + long_anchor + "\n");
  const ToolRun long_report = Run({"--check", path});
  EXPECT_EQ(long_report.exit_status, 0);
  const std::string& report = long_report.standard_output;
  EXPECT_EQ(report.substr(0, report.find('\n') + 1),
            "..." + path.substr(path.size() - kMessageNameLength) + "\n");
  EXPECT_NE(report.find(": " + long_anchor + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.size() - 35), "  line ends:    LF (2 LF, 0 CR LF)\n");
#endif
}

}  // namespace
