// The real executable, run in a fresh folder: what it prints, its exit
// status, and what it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "file_io.h"
#include "messages.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";
const std::string kTrace = " 0:00.000 first\n 10:00.000 last entry\n" + kAnchor;
const std::string kStampedTrace = WithCrLf(
    "19:06:16.500  0:00.000 first\n19:16:16.500  10:00.000 last entry\n" + kAnchor);

class EndToEndTest : public ScratchFolderTest {
 protected:
  // Everything in the scratch folder: each entry's kind and, for a file, its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    const fs::path folder = PathFromUtf8(folder_);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = Utf8Of(entry.path().lexically_relative(folder));
      if (entry.is_symlink()) {
        entries[name] = "link to " + Utf8Of(fs::read_symlink(entry.path()));
      } else if (entry.is_regular_file()) {
        entries[name] = "file " + ReadWholeFile(Utf8Of(entry.path()));
      } else {
        entries[name] = "other";
      }
    }
    return entries;
  }

  ToolRun Run(const std::vector<std::string>& arguments) { return RunTool(arguments, folder_); }

  // A run whose standard error is kept too; `before_start` as StartTool has it.
  ToolRun RunCapturingErrors(const std::vector<std::string>& arguments, std::string* error_output,
                             const std::function<void()>& before_start = nullptr) {
    const std::string error_path = folder_ + ".stderr";
    const ToolRun run = FinishTool(StartTool(arguments, folder_, false, error_path, before_start));
    *error_output = ReadWholeFile(error_path);
    fs::remove(PathFromUtf8(error_path));
    return run;
  }
};

TEST_F(EndToEndTest, StampsTheTraceAndPrintsNothing) {
  WriteWholeFile(PathOf("trace.log"), kTrace);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

struct SuccessCase {
  const char* name;
  std::string source;
  std::string destination;  // LF line ends, each written as CR LF
};

// How lines are stamped is the stamping pass's unit table; here, only what
// joins the anchor search to the pass in a real run.
TEST_F(EndToEndTest, StampsEveryTimedLineFromTheAnchorsTime) {
  const SuccessCase cases[] = {
      {"timed lines after the anchor, past midnight",
       " 10:00.000 a\nHost trace dump timestamp is 12/31 23:59:59.999\n 10:00.001 b\n",
       "23:59:59.999  10:00.000 a\nHost trace dump timestamp is 12/31 23:59:59.999\n"
       "00:00:00.000  10:00.001 b\n"},
      {"the anchor as the last line, without a line feed",
       " 10:00.000 a\n" + kAnchor.substr(0, kAnchor.size() - 1),
       "19:16:16.500  10:00.000 a\n" + kAnchor.substr(0, kAnchor.size() - 1)},
  };
  for (const SuccessCase& c : cases) {
    WriteWholeFile(PathOf("trace.log"), c.source);
    const ToolRun run = Run({"trace.log"});
    EXPECT_EQ(run.standard_output, "") << c.name;
    EXPECT_EQ(run.exit_status, 0) << c.name;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(c.destination)) << c.name;
  }
}

TEST_F(EndToEndTest, OverwritesAnExistingDestination) {
  WriteWholeFile(PathOf("trace.log"), kTrace);
  WriteWholeFile(PathOf("trace.log.txt"), std::string(10000, 'o'));
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
}

// Each trace is a run of its own: one that fails, in the middle, stops none
// of the others, and its one line names it.
TEST_F(EndToEndTest, StampsEachTraceGivenAndNamesTheOnesThatFail) {
  WriteWholeFile(PathOf("a.log"), kTrace);
  WriteWholeFile(PathOf("no-anchor.log"), " 1:00.000 a\n");
  WriteWholeFile(PathOf("c.log"), kTrace);
  const ToolRun run = Run({"a.log", "missing.log", "no-anchor.log", "ab", "c.log"});
  EXPECT_EQ(run.standard_output,
            WithCrLf("missing.log: Failed to open source file!\n"
                     "no-anchor.log: Failed to parse DSP trace start time stamp!\n"
                     "ab: Invalid file name!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(PathOf("a.log.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("c.log.txt")), kStampedTrace);
  EXPECT_FALSE(FileExists(PathOf("no-anchor.log.txt")));
  const ToolRun all_good = Run({"a.log", "c.log"});
  EXPECT_EQ(all_good.standard_output, "");
  EXPECT_EQ(all_good.exit_status, 0);
}

TEST_F(EndToEndTest, CopiesA10MegabyteLineInPiecesAndStampsTheLinesAfterIt) {
  const std::string long_line = " 0:00.000" + std::string(10 << 20, 'x') + "\n";
  WriteWholeFile(PathOf("trace.log"), long_line + kTrace);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  // Only the line's first piece begins a line, so only it is stamped.
  EXPECT_TRUE(ReadWholeFile(PathOf("trace.log.txt")) ==
              "19:06:16.500 " + WithCrLf(long_line) + kStampedTrace);
}

TEST_F(EndToEndTest, AcceptsAThreeCharacterName) {
  WriteWholeFile(PathOf("a.b"), kTrace);
  const ToolRun run = Run({"a.b"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("a.b.txt")), kStampedTrace);
}

// The system's own words for `code` (errno, or on Windows its error code),
// as the tool gives them.
std::string SystemText(int code) {
  char text[512];
  DescribeSystemError({code}, text, sizeof(text));
  return text;
}

// The line on standard error that says why NAME failed.
std::string Why(const std::string& name, const std::string& reason) {
  return "tracestamp: " + name + ": " + reason + "\n";
}

#ifdef _WIN32
const int kNoSuchFile = ERROR_FILE_NOT_FOUND;
const int kNoSuchFolder = ERROR_PATH_NOT_FOUND;
const int kIsAFolder = ERROR_ACCESS_DENIED;  // a folder opened as a file
// Windows opens no folder as a file, and says so.
const std::string kSourceIsAFolder = SystemText(kIsAFolder);
#else
const int kNoSuchFile = ENOENT;
const int kNoSuchFolder = ENOENT;
const int kIsAFolder = EISDIR;
// A folder opens for reading here: the tool finds it is one.
const std::string kSourceIsAFolder = "it is a folder";
#endif

const char kNoAnchorLine[] =
    "no anchor line (\"Host trace dump timestamp is M/D h:m:s.ms\") begins in its last 512 bytes";
const char kNotRegular[] = "it is no regular file (a pipe or a device)";

struct FailureCase {
  const char* name;
  std::function<void(const std::string& folder)> prepare;
  std::vector<std::string> arguments;
  const char* message;
  std::string reason;  // the line on standard error
};

void WriteTrace(const std::string& folder) { WriteWholeFile(folder + "/trace.log", kTrace); }

void WriteTraceOf(const std::string& folder, const std::string& trace) {
  WriteWholeFile(folder + "/trace.log", trace);
}

// Each failure prints its message on standard output, as it always has, and
// why on standard error, naming the trace or the copy; exits with 1 and
// changes nothing on disk.
TEST_F(EndToEndTest, ReportsEachFailureWithItsReasonAndTouchesNothing) {
  const auto nothing = [](const std::string&) {};
  const std::string filler(3000, 'x');
  const FailureCase cases[] = {
      {"no argument", WriteTrace, {}, " Please assign file name!\n",
       "tracestamp: no trace named; see tracestamp --help\n"},
      {"a two-character name", WriteTrace, {"ab"}, " Invalid file name!\n",
       Why("ab", "the name is shorter than 3 bytes")},
      {"an empty name", WriteTrace, {""}, " Invalid file name!\n",
       Why("\"\"", "the name is empty, or is no valid text")},
      {"a missing source", nothing, {"trace.log"}, " Failed to open source file!\n",
       Why("trace.log", SystemText(kNoSuchFile))},
      {"a three-character name of a missing source", nothing, {"a.b"},
       " Failed to open source file!\n", Why("a.b", SystemText(kNoSuchFile))},
      {"the source is a folder",
       [](const std::string& folder) { fs::create_directory(folder + "/trace.log"); },
       {"trace.log"}, " Failed to open source file!\n", Why("trace.log", kSourceIsAFolder)},
      {"no anchor",
       [](const std::string& folder) { WriteTraceOf(folder, " 1:00.000 a\n"); },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"an empty source", [](const std::string& folder) { WriteTraceOf(folder, ""); },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"a source of one end-of-text byte",
       [](const std::string& folder) { WriteTraceOf(folder, "\x1A"); },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"a source of one 10 MB line",
       [](const std::string& folder) { WriteTraceOf(folder, std::string(10 << 20, 'x') + "\n"); },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"the anchor a dozen lines before the end, outside the last 512 bytes",
       [](const std::string& folder) {
         std::string after;
         for (int i = 0; i < 12; ++i) after += " 10:00.001 an entry after the anchor, 50 bytes\n";
         WriteTraceOf(folder, kTrace + after);
       },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"a line of 2,046 characters before the anchor",
       [filler](const std::string& folder) {
         WriteTraceOf(folder, filler + "\n 10:00.000 " + std::string(2046 - 11, 'y') + "\n" + kAnchor);
       },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", "the line before the anchor is longer than 2,045 characters, the most "
                        "tracestamp reads of one line")},
      {"29 February in the year --year names",
       [](const std::string& folder) {
         WriteTraceOf(folder, " 10:00.000\nHost trace dump timestamp is 2/29 19:16:16.500\n");
       },
       {"--year", "2025", "trace.log"}, " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", "the anchor's date and time, 2/29 19:16:16.500, do not exist in 2025, the "
                        "year --year names")},
      {"30 February",
       [](const std::string& folder) {
         WriteTraceOf(folder, " 10:00.000\nHost trace dump timestamp is 2/30 19:16:16.500\n");
       },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", "the anchor's date and time, 2/30 19:16:16.500, exist in no year")},
      {"no relative time before the anchor",
       [](const std::string& folder) { WriteTraceOf(folder, "header\n" + kAnchor); },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", "the line before the anchor holds no relative time (a blank, "
                        "minutes:seconds.milliseconds)")},
      {"an existing destination is kept when there is no anchor",
       [](const std::string& folder) {
         WriteTraceOf(folder, "no anchor\n");
         WriteWholeFile(folder + "/trace.log.txt", "earlier copy\n");
       },
       {"trace.log"}, " Failed to parse DSP trace start time stamp!\n", Why("trace.log", kNoAnchorLine)},
      {"the destination is a folder",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_directory(folder + "/trace.log.txt");
       },
       {"trace.log"}, " Failed to create destination file!\n",
       Why("trace.log.txt", SystemText(kIsAFolder))},
      {"the destination is in a missing folder", WriteTrace, {"-o", "missing/copy.txt", "trace.log"},
       " Failed to create destination file!\n", Why("missing/copy.txt", SystemText(kNoSuchFolder))},
      {"the destination is the source through a hard link",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_hard_link(folder + "/trace.log", folder + "/trace.log.txt");
       },
       {"trace.log"}, " Failed to create destination file!\n",
       Why("trace.log.txt", "it is the trace itself")},
      {"the destination is the source", WriteTrace, {"trace.log", "-o", "trace.log"},
       " Failed to create destination file!\n", Why("trace.log", "it is the trace itself")},
#ifndef _WIN32
      {"the destination is the source through a symbolic link",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_symlink("trace.log", folder + "/trace.log.txt");
       },
       {"trace.log"}, " Failed to create destination file!\n",
       Why("trace.log.txt", "it is the trace itself")},
      {"the destination is a symbolic link to nothing",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_symlink("elsewhere/notes", folder + "/trace.log.txt");
       },
       {"trace.log"}, " Failed to create destination file!\n",
       Why("trace.log.txt", "it is a symbolic link to a file that does not exist; tracestamp "
                            "makes no file through such a link")},
      {"the source is a pipe with no writer",
       [](const std::string& folder) { mkfifo((folder + "/trace.log").c_str(), 0600); },
       {"trace.log"}, " Failed to open source file!\n", Why("trace.log", kNotRegular)},
      {"the source is a device", nothing, {"/dev/zero"}, " Failed to open source file!\n",
       Why("/dev/zero", kNotRegular)},
#endif
  };
  for (const FailureCase& c : cases) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    c.prepare(folder_);
    const std::map<std::string, std::string> before = Snapshot();
    std::string error_output;
    const ToolRun run = RunCapturingErrors(c.arguments, &error_output);
    EXPECT_EQ(run.standard_output, WithCrLf(c.message)) << c.name;
    EXPECT_EQ(error_output, c.reason) << c.name;
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

// Names in any script, with blanks, and paths far longer than the 260
// characters that plain Windows paths allow. Each path is given relative to
// the run's folder or, with `absolute`, as a whole.
struct PathCase {
  const char* name;
  std::string path;
  bool absolute;
};

TEST_F(EndToEndTest, StampsTracesWhateverCharactersAndLengthTheirPathsHave) {
  const std::string long_relative =
      std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f') + "/trace.log";
  // 60 Cyrillic letters a folder: 60 characters, 120 bytes of UTF-8.
  std::string cyrillic_folder;
  for (int i = 0; i < 10; ++i) cyrillic_folder += "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0\xd1\x8f";
  const PathCase cases[] = {
      {"Cyrillic", "\xd1\x82\xd1\x80\xd0\xb0\xd1\x81\xd1\x81\xd0\xb0.log", false},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x88\xe3\x83\xac\xe3\x83\xbc"
              "\xe3\x82\xb9.log", false},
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
// Another program holds the old copy open, sharing reading and writing but
// not deletion: the copy is still written, as files are opened without sharing
// restrictions.
TEST_F(EndToEndTest, WritesACopyThatAnotherProgramHoldsOpen) {
  WriteTrace(folder_);
  WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
  const HANDLE reader = CreateFileW(PathFromUtf8(PathOf("trace.log.txt")).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const ToolRun run = Run({"trace.log"});
  CloseHandle(reader);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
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

  const HMODULE image =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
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
  const int64_t an_hour_ahead =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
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
    EXPECT_EQ(error_output,
              "tracestamp: -o takes one trace, and several were given; see tracestamp --help\n");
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

#ifndef _WIN32
// A link to a device is the user's: the write fails, and the link stays.
TEST_F(EndToEndTest, ReportsAFailedWriteAndLeavesALinkToADevice) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  WriteTrace(folder_);
  fs::create_symlink("/dev/full", PathOf("trace.log.txt"));
  std::string error_output;
  const ToolRun run = RunCapturingErrors({"trace.log"}, &error_output);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n"));
  EXPECT_EQ(error_output, Why("trace.log.txt", SystemText(ENOSPC)));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(fs::is_symlink(PathOf("trace.log.txt")));
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}
#endif

#ifndef _WIN32
// Writes past a file-size limit (ulimit -f) fail, as on a full disk.
std::function<void()> LimitFileSize(rlim_t bytes) {
  return [bytes] {
    const rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// A failed copy is discarded as the name it is written through allows: a
// name of its own is removed; a link stays, and the file behind it is
// emptied. A file-size limit fails the write, and does not kill the run.
TEST_F(EndToEndTest, DiscardsAFailedCopyAsItsNameAllows) {
  const struct {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
    std::map<std::string, std::string> after;  // the folder's entries but the source
  } cases[] = {
      {"an older copy", [](const std::string& folder) {
         WriteWholeFile(folder + "/trace.log.txt", "an older copy\n");
       }, {}},
      {"no older copy", [](const std::string&) {}, {}},
      {"a symbolic link to another file",
       [](const std::string& folder) {
         WriteWholeFile(folder + "/other.txt", "another file\n");
         fs::create_symlink("other.txt", folder + "/trace.log.txt");
       },
       {{"other.txt", "file "}, {"trace.log.txt", "link to other.txt"}}},
      {"a hard link to another file",
       [](const std::string& folder) {
         WriteWholeFile(folder + "/other.txt", "another file\n");
         fs::create_hard_link(folder + "/other.txt", folder + "/trace.log.txt");
       },
       {{"other.txt", "file "}, {"trace.log.txt", "file "}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    WriteTrace(folder_);
    c.prepare(folder_);
    std::string error_output;
    const ToolRun run =
        RunCapturingErrors({"trace.log"}, &error_output, LimitFileSize(kTrace.size()));
    EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n")) << c.name;
    EXPECT_EQ(error_output, Why("trace.log.txt", SystemText(EFBIG))) << c.name;
    EXPECT_EQ(run.exit_status, 1) << c.name;
    std::map<std::string, std::string> after = Snapshot();
    EXPECT_EQ(after["trace.log"], "file " + kTrace) << c.name;
    after.erase("trace.log");
    EXPECT_EQ(after, c.after) << c.name;
  }
}

// Another run's lock on a copy keeps this run off it and leaves it as it
// was; a device is never locked, so any number of runs may write to it.
TEST_F(EndToEndTest, KeepsOffACopyAnotherRunHoldsButNotOffADevice) {
  WriteTrace(folder_);
  WriteWholeFile(PathOf("trace.log.txt"), "another run's copy\n");
  for (const std::string& destination : {PathOf("trace.log.txt"), std::string("/dev/null")}) {
    const int held = open(destination.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::string error_output;
    const ToolRun run = RunCapturingErrors({"-o", destination, "trace.log"}, &error_output);
    close(held);
    const bool device = destination == "/dev/null";
    EXPECT_EQ(run.exit_status, device ? 0 : 1) << destination;
    EXPECT_EQ(run.standard_output, device ? "" : WithCrLf(" Failed to create destination file!\n"))
        << destination;
    EXPECT_EQ(error_output,
              device ? "" : Why(destination, "another run of tracestamp is writing it"))
        << destination;
  }
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), "another run's copy\n");
}

// -o - into a pipe, as `| less` has it; and never onto the trace itself,
// as `>> TRACE` would have it.
TEST_F(EndToEndTest, WritesTheCopyIntoAPipeButNeverOntoItsSource) {
  WriteTrace(folder_);
  const std::string command = "cd '" + folder_ + "' && " TRACESTAMP_COMMAND " -o - trace.log";
  FILE* const pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string piped;
  char bytes[4096];
  size_t count;
  while ((count = fread(bytes, 1, sizeof(bytes), pipe)) > 0) piped.append(bytes, count);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(piped, kStampedTrace);

  const std::string error_path = folder_ + ".stderr";
  const ToolRun run = FinishTool(StartTool({"-o", "-", "trace.log"}, folder_, false, error_path, [] {
    const int trace = open("trace.log", O_WRONLY | O_APPEND);
    if (trace < 0 || dup2(trace, 1) < 0) _exit(127);
  }));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(error_path), WithCrLf(" Failed to create destination file!\n") +
                                           Why("trace.log", "standard output is the trace itself"));
  fs::remove(error_path);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

// In a folder the user may not write, a failed copy cannot be removed: it
// is emptied, and the user is told on a second line.
TEST_F(EndToEndTest, SaysSoWhenAFailedCopyCannotBeRemoved) {
  WriteTrace(folder_);
  WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
  fs::permissions(PathOf("trace.log.txt"), fs::perms::all);
  const UsingToolExecutable reachable(CopyToolForEveryone(PathOf("tool")));
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                               fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Short of the copy by a byte, and room for the two lines on standard
  // error, which the limit holds to as well.
  const std::function<void()> limit = LimitFileSize(kStampedTrace.size() - 1);
  std::string error_output;
  const ToolRun run = RunCapturingErrors({"trace.log"}, &error_output, [&] {
    limit();
    // Root may write any folder: the run goes on as nobody.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
  });
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n"
                                          " Failed to remove incomplete destination file!\n"));
  EXPECT_EQ(error_output, Why("trace.log.txt", SystemText(EFBIG)) +
                              Why("trace.log.txt", SystemText(EACCES)));
  EXPECT_EQ(run.exit_status, 1);
  bool exists;
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt"), &exists), "");
  EXPECT_TRUE(exists);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}
// A trace the user may not read: the system's reason, naming it.
TEST_F(EndToEndTest, SaysWhyATraceCannotBeRead) {
  WriteTrace(folder_);
  fs::permissions(PathOf("trace.log"), fs::perms::none);
  const UsingToolExecutable reachable(CopyToolForEveryone(PathOf("tool")));
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  std::string error_output;
  const ToolRun run = RunCapturingErrors({"trace.log"}, &error_output, [] {
    // Root may read any file: the run goes on as nobody.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
  });
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to open source file!\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(error_output, Why("trace.log", SystemText(EACCES)));
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));
}
#endif


// Help and version are read on the system they run on, so their lines end
// as its text files do.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

// `text` with each line end as the system's text files have it.
std::string WithSystemLineEnds(const std::string& lf_text) {
  return kLineEnd == "\n" ? lf_text : WithCrLf(lf_text);
}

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
  const std::string dated = WithCrLf("2026-07-22 19:06:16.500  0:00.000 first\n"
                                     "2026-07-22 19:16:16.500  10:00.000 last entry\n" + kAnchor);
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
      {{"trace.log", "--bogus"}, "tracestamp: --bogus is no option of tracestamp; see tracestamp --help\n"},
      {{"trace.log", "b.log", "--dates"}, "tracestamp: --dates is no option of tracestamp; see tracestamp --help\n"},
      {{"-x", "trace.log"}, "tracestamp: -x is no option of tracestamp; see tracestamp --help\n"},
      {{"--HELP"}, "tracestamp: --HELP is no option of tracestamp; see tracestamp --help\n"},
      {{"trace.log", "-o"}, "tracestamp: -o needs a path after it; see tracestamp --help\n"},
      {{"trace.log", "-o", ""}, "tracestamp: -o needs a path after it; see tracestamp --help\n"},
      {{"-o", "a.txt", "trace.log", "-o", "b.txt"}, "tracestamp: -o is given twice; see tracestamp --help\n"},
      {{"--year", "", "trace.log"}, "tracestamp: \"\" is no year from 1601 to 9999; see tracestamp --help\n"},
      {{"--year=12345", "trace.log"}, "tracestamp: 12345 is no year from 1601 to 9999; see tracestamp --help\n"},
      {{"-o", "out.txt", "trace.log", "b.log"},
       "tracestamp: -o takes one trace, and several were given; see tracestamp --help\n"},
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

// --check reads each trace as a run would and writes nothing: what it
// found on standard output; a trace a run would refuse, refused alike.
TEST_F(EndToEndTest, ChecksATraceWithoutWritingAnything) {
  WriteWholeFile(PathOf("trace.log"), ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log"));
  WriteWholeFile(PathOf("crlf.log"), WithCrLf(kTrace));
  WriteWholeFile(PathOf("no-anchor.log"), " 1:00.000 a\n");
  const std::map<std::string, std::string> before = Snapshot();
  const ToolRun run = Run({"--check", "--year=2026", "trace.log", "crlf.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output,
            WithSystemLineEnds(
                "trace.log\n"
                "  anchor:       line 16, byte 635: Host trace dump timestamp is 7/22 19:16:16.500\n"
                "  anchor time:  2026-07-22 19:16:16.500, its year named by --year\n"
                "  first timed:  2026-07-22 18:15:01.000, line 2\n"
                "  last timed:   2026-07-22 19:16:16.500, line 15\n"
                "  timed lines:  11 of 16\n"
                "  line ends:    LF (16 LF, 0 CR LF)\n"
                "crlf.log\n"
                "  anchor:       line 3, byte 40: Host trace dump timestamp is 7/22 19:16:16.500\n"
                "  anchor time:  2026-07-22 19:16:16.500, its year named by --year\n"
                "  first timed:  2026-07-22 19:06:16.500, line 1\n"
                "  last timed:   2026-07-22 19:16:16.500, line 2\n"
                "  timed lines:  2 of 3\n"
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

// The anchor names no year: it is in the latest year that puts it no more
// than a day after the trace was last written, or in the year --year names.
// Only --date shows the year, but a 29 February anchor needs one to exist.
TEST_F(EndToEndTest, DatesTheAnchorByTheTracesFileTimeOrTheYearNamed) {
  // Noon UTC, so that no time zone moves them to another day.
  constexpr int64_t k15January2027 = 1800014400;
  constexpr int64_t k10March2029 = 1867838400;
  const std::string leap_anchor = "Host trace dump timestamp is 2/29 19:16:16.500\n";
  const std::string leap_trace = " 0:00.000 first\n 10:00.000 last entry\n" + leap_anchor;
  const std::string lines = "19:06:16.500  0:00.000 first\n";
  const std::string last_line = "19:16:16.500  10:00.000 last entry\n";
  const struct {
    const char* name;
    std::string trace;
    int64_t written;
    std::vector<std::string> options;
    std::string copy;  // LF line ends; empty when the run fails
  } cases[] = {
      {"July of the year before the file's", kTrace, k15January2027, {"--date"},
       "2026-07-22 " + lines + "2026-07-22 " + last_line + kAnchor},
      {"29 February in a common year", leap_trace, k10March2029, {}, lines + last_line + leap_anchor},
      {"29 February in a common year, dated", leap_trace, k10March2029, {"--date"},
       "2028-02-29 " + lines + "2028-02-29 " + last_line + leap_anchor},
      {"--year names it", kTrace, k15January2027, {"--date", "--year", "2031"},
       "2031-07-22 " + lines + "2031-07-22 " + last_line + kAnchor},
      {"--year names a leap year", leap_trace, k10March2029, {"--year=2024"},
       lines + last_line + leap_anchor},
      {"--year names a common year for 29 February", leap_trace, k10March2029, {"--year=2027"}, ""},
  };
  for (const auto& c : cases) {
    fs::remove(PathFromUtf8(PathOf("trace.log.txt")));
    WriteWholeFile(PathOf("trace.log"), c.trace);
    SetModificationTime(PathOf("trace.log"), c.written);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("trace.log");
    const ToolRun run = Run(arguments);
    if (c.copy.empty()) {
      EXPECT_EQ(run.standard_output, WithCrLf(" Failed to parse DSP trace start time stamp!\n"))
          << c.name;
      EXPECT_EQ(run.exit_status, 1) << c.name;
      EXPECT_FALSE(FileExists(PathOf("trace.log.txt"))) << c.name;
    } else {
      EXPECT_EQ(run.standard_output, "") << c.name;
      EXPECT_EQ(run.exit_status, 0) << c.name;
      EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(c.copy)) << c.name;
    }
  }
}

#ifndef _WIN32
// Each line is stamped as the host's clock showed it, by the zone's rules
// at that moment, across a change of the clocks too. The moments below are
// worked out by hand from the zones' offsets: Berlin one hour ahead of UTC,
// two in summer time (from 29 March 2026 01:00 UTC to 25 October 01:00
// UTC); New York five hours behind, four in summer time (to 1 November
// 06:00 UTC); Kolkata five and a half ahead all year.
TEST_F(EndToEndTest, StampsEachLineAsTheClockShowedItAcrossAChangeOfTheClocks) {
  const std::string lines[] = {" 0:00.000 a", " 30:00.000 b", " 60:00.000 c"};
  const struct {
    const char* name;
    const char* zone;
    std::string anchor;  // of the last line, 60 minutes after the first
    std::string date;    // of every line, there and in UTC
    const char* times[3];
    const char* offsets[3];
    const char* utc_times[3];
  } cases[] = {
      {"Berlin, the clocks going back", "Europe/Berlin", "10/25 02:30:00.000", "2026-10-25",
       {"02:30:00.000", "02:00:00.000", "02:30:00.000"},
       {"+02:00", "+01:00", "+01:00"},
       {"00:30:00.000", "01:00:00.000", "01:30:00.000"}},
      {"Berlin, the clocks going forward", "Europe/Berlin", "3/29 03:30:00.000", "2026-03-29",
       {"01:30:00.000", "03:00:00.000", "03:30:00.000"},
       {"+01:00", "+02:00", "+02:00"},
       {"00:30:00.000", "01:00:00.000", "01:30:00.000"}},
      // The anchor inside the repeated hour is its later time, 01:45 UTC:
      // 00:45 UTC is 02:45 in summer time, 01:15 UTC 02:15 in winter time.
      {"Berlin, a trace inside the repeated hour", "Europe/Berlin", "10/25 02:45:00.000",
       "2026-10-25", {"02:45:00.000", "02:15:00.000", "02:45:00.000"},
       {"+02:00", "+01:00", "+01:00"},
       {"00:45:00.000", "01:15:00.000", "01:45:00.000"}},
      {"New York, the clocks going back", "America/New_York", "11/1 01:30:00.000", "2026-11-01",
       {"01:30:00.000", "01:00:00.000", "01:30:00.000"},
       {"-04:00", "-05:00", "-05:00"},
       {"05:30:00.000", "06:00:00.000", "06:30:00.000"}},
      {"Kolkata, half an hour in its offset", "Asia/Kolkata", "7/22 19:16:16.500", "2026-07-22",
       {"18:16:16.500", "18:46:16.500", "19:16:16.500"},
       {"+05:30", "+05:30", "+05:30"},
       {"12:46:16.500", "13:16:16.500", "13:46:16.500"}},
      {"UTC", "UTC", "12/31 23:59:59.999", "2026-12-31",
       {"22:59:59.999", "23:29:59.999", "23:59:59.999"},
       {"+00:00", "+00:00", "+00:00"},
       {"22:59:59.999", "23:29:59.999", "23:59:59.999"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& line : lines) trace += line + "\n";
    const std::string anchor_line = "Host trace dump timestamp is " + c.anchor + "\n";
    WriteWholeFile(PathOf("trace.log"), trace + anchor_line);
    // Each form, and how it writes the i-th line's moment.
    const struct {
      const char* option;
      std::function<std::string(int)> prefix;
    } forms[] = {
        {nullptr, [&](int i) { return std::string(c.times[i]) + " "; }},
        {"--date", [&](int i) { return c.date + " " + c.times[i] + " "; }},
        {"--iso", [&](int i) { return c.date + "T" + c.times[i] + c.offsets[i] + " "; }},
        {"--utc", [&](int i) { return c.date + "T" + c.utc_times[i] + "Z "; }},
    };
    for (const auto& form : forms) {
      std::vector<std::string> arguments = {"--year", "2026", "trace.log"};
      if (form.option != nullptr) arguments.push_back(form.option);
      const std::string zone = c.zone;
      const ToolRun run = RunTool(arguments, folder_, [zone] { setenv("TZ", zone.c_str(), 1); });
      std::string expected;
      for (int i = 0; i < 3; ++i) expected += form.prefix(i) + lines[i] + "\n";
      EXPECT_EQ(run.exit_status, 0) << c.name;
      EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), WithCrLf(expected + anchor_line))
          << c.name << ", " << (form.option != nullptr ? form.option : "time only");
    }
  }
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

// A name of any length the system lets an argument have, among other
// traces: the others are stamped, and the message shows the end of its name.
TEST_F(EndToEndTest, StampsTheOtherTracesBesideANameOfAnyLength) {
  WriteWholeFile(PathOf("a.log"), kTrace);
  WriteWholeFile(PathOf("c.log"), kTrace);
#ifdef _WIN32
  const size_t longest = 32000;  // a command line holds 32,767 UTF-16 units in all
#else
  const size_t longest = 128 * 1024 - 1;  // Linux takes one argument of 128 KiB, terminator included
#endif
  for (const size_t length : {size_t{10 * 1024}, longest}) {
    const ToolRun run = Run({"a.log", std::string(length, 'n'), "c.log"});
    EXPECT_EQ(run.standard_output,
              WithCrLf("..." + std::string(kMessageNameLength, 'n') +
                       ": Failed to open source file!\n"))
        << length;
    EXPECT_EQ(run.exit_status, 1) << length;
    for (const char* copy : {"a.log.txt", "c.log.txt"}) {
      EXPECT_EQ(ReadWholeFile(PathOf(copy)), kStampedTrace) << length;
      fs::remove(PathFromUtf8(PathOf(copy)));
    }
  }
}

#ifndef _WIN32
// Standard output a pipe that no one reads any more: each message goes to
// standard error and the traces after it are stamped; a copy written to it
// (-o -) ends the run quietly, by SIGPIPE, as it ends cat.
TEST_F(EndToEndTest, GoesOnWhenStandardOutputHasNoReader) {
  WriteTrace(folder_);
  const auto reader_gone = [] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(127);
    close(ends[0]);
    close(ends[1]);
  };
  const std::string error_path = folder_ + ".stderr";
  const ToolRun run = FinishTool(
      StartTool({"missing.log", "trace.log"}, folder_, false, error_path, reader_gone));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(error_path), WithCrLf("missing.log: Failed to open source file!\n") +
                                           Why("missing.log", SystemText(ENOENT)));
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);

  const ToolRun copy =
      FinishTool(StartTool({"-o", "-", "trace.log"}, folder_, false, error_path, reader_gone));
  EXPECT_EQ(copy.exit_status, 128 + SIGPIPE);
  EXPECT_EQ(ReadWholeFile(error_path), "");
  fs::remove(PathFromUtf8(error_path));
}
#endif

// The example that ships with the project, stamped as the README shows it.
TEST_F(EndToEndTest, StampsTheShippedExample) {
  const std::string example = ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log");
  ASSERT_FALSE(example.empty());
  WriteWholeFile(PathOf("trace.log"), example);
  const ToolRun run = Run({"trace.log"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")),
            ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log.stamped"));
}

}  // namespace
