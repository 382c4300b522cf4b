// The real executable, run in a fresh folder: paths of every kind and
// length, wildcards, and copies where -o says.
#include "end_to_end.h"

namespace {

// Names in any script, with blanks, and paths far longer than the 260
// characters that plain Windows paths allow. Each path is given relative to
// the run's folder or, with `absolute`, as a whole.
struct PathCase {
  const char* name;
  std::string path;
  bool absolute;
};

TEST_F(EndToEndTest, StampsTracesWhateverCharactersAndLengthTheirPathsHave) {
  const std::string long_relative = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                                    std::string(100, 'f') + "/trace.log";
  // 60 Cyrillic letters a folder: 60 characters, 120 bytes of UTF-8.
  std::string cyrillic_folder;
  for (int i = 0; i < 10; ++i)
    cyrillic_folder += "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0\xd1\x8f";
  const PathCase cases[] = {
      {"Cyrillic", "\xd1\x82\xd1\x80\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0.log", false},
      {"CJK",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x88\xe3\x83\xac\xe3\x83\xbc"
       "\xe3\x82\xb9.log",
       false},
      {"an emoji outside the Basic Multilingual Plane", "trace \xf0\x9f\x98\x80 x.log", false},
      {"Latin letters outside code page 1252", "\xc5\x81ukasz\xe2\x80\x93\xc3\xb1.log", false},
      {"a decomposed accent", "e\xcc\x81te\xcc\x81.log", false},
      {"blanks", "a trace with  blanks .log", false},
      {"a relative path of 312 characters", long_relative, false},
      {"an absolute path of 300+ characters through Cyrillic folders",
       folder_ + "/" + cyrillic_folder + "/" + cyrillic_folder + "/" + cyrillic_folder + "/" +
           cyrillic_folder + "/trace.log",
       true},
#ifdef _WIN32
      {"forward and back slashes and .. inside a long path",
       std::string(100, 'd') + "\\..\\" + std::string(100, 'd') + "/" + std::string(100, 'e') +
           "\\" + std::string(100, 'f') + "/trace.log",
       false},
      {"a path given in the long form already", "\\\\?\\" + folder_ + "\\long-form.log", true},
#endif
  };
  for (const PathCase& c : cases) {
    const std::string path = c.absolute ? c.path : PathOf(c.path);
    fs::create_directories(PathFromUtf8(path).parent_path());
    WriteWholeFile(path, kTrace);
    const ToolRun run = Run({c.path});
    EXPECT_EQ(run.standard_output, "") << c.name;
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_EQ(ReadWholeFile(path + ".txt"), kStampedTrace) << c.name;
    EXPECT_EQ(ReadWholeFile(path), kTrace) << c.name;
  }
}

#ifdef _WIN32
// Another program holds the older copy open: one that shares its deletion
// (as a log viewer that follows a growing file does) lets the whole copy
// replace it, by POSIX's rules of renaming, which Windows has from 10 1607
// on and Wine lacks; one that does not (as most programs open a file to
// read it) keeps it, and the run fails with the system's reason, the older
// copy as it was.
TEST_F(EndToEndTest, ReplacesACopyAnotherProgramHoldsOpenOnlyWhereItSharesDeletion) {
  WriteTrace(folder_);
  const struct {
    const char* name;
    DWORD sharing;
    bool replaced;
  } cases[] = {
      {"reading, writing and deletion shared",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"reading and writing shared", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"reading shared", FILE_SHARE_READ, false},
  };
  for (const auto& c : cases) {
    WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
    const HANDLE reader =
        CreateFileW(PathFromUtf8(PathOf("trace.log.txt")).c_str(), GENERIC_READ, c.sharing, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << c.name;
    std::string error_output;
    const ToolRun run = RunCapturingErrors({"trace.log"}, &error_output);
    CloseHandle(reader);
    const bool replaced = c.replaced && !RunningUnderWine();
    EXPECT_EQ(run.exit_status, replaced ? 0 : 1) << c.name;
    EXPECT_EQ(run.standard_output, replaced ? "" : WithCrLf(" Failed to write destination file!\n"))
        << c.name;
    EXPECT_EQ(error_output, replaced ? "" : Why("trace.log.txt", SystemText(ERROR_ACCESS_DENIED)))
        << c.name;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), replaced ? kStampedTrace : "an older copy\n")
        << c.name;
    EXPECT_EQ(Snapshot().size(), 2u) << c.name;  // the trace and its copy, nothing else
  }
}

// The executable tells Windows its version, as --version does, and carries
// its manifest (long paths; the systems it runs on).
TEST_F(EndToEndTest, DescribesItselfToWindows) {
  const std::wstring path = PathFromUtf8(TRACESTAMP_EXECUTABLE).wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> information(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, information.data()));
  for (const wchar_t* field : {L"ProductVersion", L"FileVersion"}) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    ASSERT_TRUE(VerQueryValueW(information.data(), query.c_str(), reinterpret_cast<void**>(&value),
                               &length));
    EXPECT_EQ(Utf8Of(fs::path(std::wstring(value))), TRACESTAMP_VERSION);
  }
  EXPECT_EQ(Run({"--version"}).standard_output, "tracestamp " TRACESTAMP_VERSION "\r\n");

  const HMODULE image = LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* manifest = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string text(manifest, SizeofResource(image, found));
  EXPECT_NE(text.find("<longPathAware"), std::string::npos);
  EXPECT_NE(text.find("asInvoker"), std::string::npos);
  FreeLibrary(image);
}

// A command line that is no valid UTF-16 (a lone surrogate, which Windows
// allows in names) cannot become a UTF-8 path: it is refused as a file name.
TEST_F(EndToEndTest, RefusesAnArgumentThatIsNoValidUtf16) {
  WriteTrace(folder_);
  const std::map<std::string, std::string> before = Snapshot();
  const ToolRun run = Run({"trace\xed\xa0\x80.log"});  // U+D800 alone
  EXPECT_EQ(run.standard_output, WithCrLf(" Invalid file name!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(Snapshot(), before);
}

// cmd.exe hands "*.log" over as it stands: the tool expands it, as Windows
// console tools do, to the files it matches, all of them listed before the
// first is stamped, whatever their times; a pattern that matches nothing
// fails to open.
TEST_F(EndToEndTest, ExpandsWildcardsAsWindowsConsoleToolsDo) {
  WriteWholeFile(PathOf("a1.log"), kTrace);
  WriteWholeFile(PathOf("a2.log"), kTrace);
  WriteWholeFile(PathOf("b.txt"), kTrace);
  fs::create_directory(PathOf("a3.log"));
  // From a clock an hour ahead, a share or an archive.
  const int64_t an_hour_ahead = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() +
                                3600;
  SetModificationTime(PathOf("a2.log"), an_hour_ahead);
  const ToolRun run = Run({"a?.log", "*.none"});
  EXPECT_EQ(run.standard_output, WithCrLf("*.none: Failed to open source file!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(PathOf("a1.log.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("a2.log.txt")), kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("b.txt.txt")));
  EXPECT_FALSE(FileExists(PathOf("a3.log.txt")));
  // In a folder named in full, and not matching the copies it makes.
  WriteWholeFile(PathOf("c.trace"), kTrace);
  const ToolRun in_folder = Run({PathOf("*.trace*")});
  EXPECT_EQ(in_folder.standard_output, "");
  EXPECT_EQ(in_folder.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("c.trace.txt")), kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("c.trace.txt.txt")));
}

// -o with a pattern of several matches is several traces, as it is where the
// shell expands the pattern: a usage error, and nothing written.
TEST_F(EndToEndTest, RefusesOutputForAPatternOfSeveralTraces) {
  for (const char* name : {"p1.log", "p2.log", "p3.log"}) WriteWholeFile(PathOf(name), kTrace);
  const std::map<std::string, std::string> before = Snapshot();
  for (const char* output : {"out.txt", "-"}) {
    std::string error_output;
    const ToolRun run = RunCapturingErrors({"-o", output, "p*.log"}, &error_output);
    EXPECT_EQ(run.exit_status, 2) << output;
    EXPECT_EQ(run.standard_output, "") << output;
    EXPECT_EQ(
        error_output,
        "tracestamp: -o takes one trace, and several were given; for each its copy in a folder, "
        "-o DIR/ or --output-dir DIR; see tracestamp --help\n");
    EXPECT_EQ(Snapshot(), before) << output;
  }
  const ToolRun one = Run({"-o", "out.txt", "p1*.log"});
  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("out.txt")), kStampedTrace);
}

// Windows' limit for a whole path is 32,767 UTF-16 units; a longer one can
// be neither the source nor the destination.
TEST_F(EndToEndTest, RefusesAPathPastWindowsLimit) {
  const ToolRun run = Run({std::string(32600, 'a')});  // with the folder, past the limit
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to open source file!\n"));
  EXPECT_EQ(run.exit_status, 1);
}
#else
// The destination's path is the whole source path and ".txt", or none at
// all, within the system's own limit (PATH_MAX: 4,096 bytes on Linux).
TEST_F(EndToEndTest, RefusesADestinationPathLongerThanThePlatformAllows) {
  // Nested folders bring the source path to exactly `length` characters.
  const auto make_source = [this](size_t length) {
    std::string path = folder_;
    while (path.size() + 1 + 100 < length - 20) {
      path += "/" + std::string(99, 'd');
    }
    fs::create_directories(path);
    path += "/" + std::string(length - path.size() - 1, 't');
    WriteWholeFile(path, kTrace);
    return path;
  };
  const std::string fits = make_source(kPathCapacity - 5);  // ".txt" brings it to the limit
  const ToolRun fitting_run = Run({fits});
  EXPECT_EQ(fitting_run.standard_output, "");
  EXPECT_EQ(fitting_run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(fits + ".txt"), kStampedTrace);

  const std::string too_long = make_source(kPathCapacity - 4);
  const std::map<std::string, std::string> before = Snapshot();
  const ToolRun run = Run({too_long});
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to create destination file!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(Snapshot(), before);
}
#endif

// -o PATH writes the copy there, with every guarantee; -o - to standard
// output, every message then going to standard error.
TEST_F(EndToEndTest, WritesTheCopyWhereOutputSays) {
  WriteTrace(folder_);
  fs::create_directory(PathOf("elsewhere"));
  const ToolRun to_path = Run({"-o", "elsewhere/stamped.txt", "trace.log"});
  EXPECT_EQ(to_path.standard_output, "");
  EXPECT_EQ(to_path.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("elsewhere/stamped.txt")), kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));

  for (const std::vector<std::string>& joined : {std::vector<std::string>{"-ojoined.txt"},
                                                 std::vector<std::string>{"--output=joined.txt"}}) {
    const ToolRun run = Run({joined[0], "trace.log"});
    EXPECT_EQ(run.exit_status, 0) << joined[0];
    EXPECT_EQ(ReadWholeFile(PathOf("joined.txt")), kStampedTrace) << joined[0];
    fs::remove(PathFromUtf8(PathOf("joined.txt")));
  }

  const ToolRun to_output = Run({"--output", "-", "trace.log"});
  EXPECT_EQ(to_output.exit_status, 0);
  EXPECT_EQ(to_output.standard_output, kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));

  std::string error_output;
  const ToolRun failed = RunCapturingErrors({"-o", "-", "missing.log"}, &error_output);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.standard_output, "");
  EXPECT_EQ(error_output, WithCrLf(" Failed to open source file!\n") +
                              Why("missing.log", SystemText(kNoSuchFile)));

  const ToolRun onto_source = Run({"-o", "trace.log", "trace.log"});
  EXPECT_EQ(onto_source.exit_status, 1);
  EXPECT_EQ(onto_source.standard_output, WithCrLf(" Failed to create destination file!\n"));
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

// -o FOLDER/, -o with a folder that is there, and --output-dir FOLDER put
// each trace's copy into FOLDER under its usual name; two traces of one
// name into one folder, or two places, are refused before anything is
// written; a folder that is not there fails each copy with its reason.
TEST_F(EndToEndTest, WritesEachCopyIntoAnOutputFolder) {
  for (const char* trace : {"a/one.log", "a/two.log", "b/one.log"}) {
    fs::create_directories(PathFromUtf8(PathOf(trace)).parent_path());
    WriteWholeFile(PathOf(trace), kTrace);
  }
  const std::string kCreateFailed = WithCrLf(" Failed to create destination file!\n");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string standard_output;
    std::string standard_error;
    std::vector<std::string> copies;  // each the stamped trace
  } cases[] = {
      {{"-o", "out/", "a/one.log"}, 0, "", "", {"out/one.log.txt"}},
      {{"--output-dir", "out", "a/one.log", "a/two.log"},
       0,
       "",
       "",
       {"out/one.log.txt", "out/two.log.txt"}},
      {{"a/two.log", "--output-dir=out/", "b/one.log"},
       0,
       "",
       "",
       {"out/one.log.txt", "out/two.log.txt"}},
      // A folder that is there, without a separator after it.
      {{"-o", "out", "a/one.log", "a/two.log"}, 0, "", "", {"out/one.log.txt", "out/two.log.txt"}},
#ifdef _WIN32
      {{"-o", "out\\", "a\\one.log"}, 0, "", "", {"out/one.log.txt"}},
      {{"--output-dir", "out", "a/one.log", "b/ONE.LOG"},
       2,
       "",
       "tracestamp: b/ONE.LOG has the name of a/one.log: their copies would be one file; see "
       "tracestamp --help\n",
       {}},
#endif
      {{"--output-dir", "out", "a/one.log", "a/two.log", "b/one.log"},
       2,
       "",
       "tracestamp: b/one.log has the name of a/one.log: their copies would be one file; see "
       "tracestamp --help\n",
       {}},
      {{"--output-dir", "out", "b/one.log.gz", "a/one.log"},
       2,
       "",
       "tracestamp: a/one.log has the name of b/one.log.gz: their copies would be one file; see "
       "tracestamp --help\n",
       {}},
      {{"-o", "out/", "a/one.log", "a/one.log"},
       2,
       "",
       "tracestamp: a/one.log has the name of a/one.log: their copies would be one file; see "
       "tracestamp --help\n",
       {}},
      {{"-o", "out/x.txt", "--output-dir", "out", "a/one.log"},
       2,
       "",
       "tracestamp: --output-dir cannot go with -o: give one place; see tracestamp --help\n",
       {}},
      {{"--output-dir", "missing", "a/one.log"},
       1,
       kCreateFailed,
       Why("missing/one.log.txt", SystemText(kNoSuchFolder)),
       {}},
      {{"-o", "missing/", "a/one.log", "a/two.log"},
       1,
       "a/one.log:" + kCreateFailed + "a/two.log:" + kCreateFailed,
       Why("missing/one.log.txt", SystemText(kNoSuchFolder)) +
           Why("missing/two.log.txt", SystemText(kNoSuchFolder)),
       {}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2];
    fs::remove_all(PathFromUtf8(PathOf("out")));
    fs::create_directory(PathFromUtf8(PathOf("out")));
    std::map<std::string, std::string> expected = Snapshot();
    for (const std::string& copy : c.copies) {
      expected[Utf8Of(PathFromUtf8(copy).make_preferred())] = "file " + kStampedTrace;
    }
    std::string error_output;
    const ToolRun run = RunCapturingErrors(c.arguments, &error_output);
    EXPECT_EQ(run.exit_status, c.status) << shown;
    EXPECT_EQ(run.standard_output, c.standard_output) << shown;
    EXPECT_EQ(error_output, c.standard_error) << shown;
    EXPECT_EQ(Snapshot(), expected) << shown;
  }
}

// A name of any length the system lets an argument have, among other
// traces: the others are stamped, and the message shows the end of its name.
TEST_F(EndToEndTest, StampsTheOtherTracesBesideANameOfAnyLength) {
  WriteWholeFile(PathOf("a.log"), kTrace);
  WriteWholeFile(PathOf("c.log"), kTrace);
#ifdef _WIN32
  const size_t longest = 32000;  // a command line holds 32,767 UTF-16 units in all
#else
  const size_t longest =
      128 * 1024 - 1;  // Linux takes one argument of 128 KiB, terminator included
#endif
  for (const size_t length : {size_t{10 * 1024}, longest}) {
    const ToolRun run = Run({"a.log", std::string(length, 'n'), "c.log"});
    EXPECT_EQ(run.standard_output, WithCrLf("..." + std::string(kMessageNameLength, 'n') +
                                            ": Failed to open source file!\n"))
        << length;
    EXPECT_EQ(run.exit_status, 1) << length;
    for (const char* copy : {"a.log.txt", "c.log.txt"}) {
      EXPECT_EQ(ReadWholeFile(PathOf(copy)), kStampedTrace) << length;
      fs::remove(PathFromUtf8(PathOf(copy)));
    }
  }
}

}  // namespace
