// The real executable, run in a fresh folder: each failure's message and
// reason, and what a failed run leaves on disk.
#include "end_to_end.h"

namespace {

struct FailureCase {
  const char* name;
  std::function<void(const std::string& folder)> prepare;
  std::vector<std::string> arguments;
  const char* message;
  std::string reason;  // the line on standard error
  int status = 1;
};

// Each failure prints its message on standard output, as it always has, and
// why on standard error, naming the trace or the copy; exits with 1 (2
// where no trace is named, a usage error) and changes nothing on disk.
TEST_F(EndToEndTest, ReportsEachFailureWithItsReasonAndTouchesNothing) {
  const auto nothing = [](const std::string&) {};
  const std::string filler(3000, 'x');
  const FailureCase cases[] = {
      {"no argument",
       WriteTrace,
       {},
       " Please assign file name!\n",
       "tracestamp: no trace named; see tracestamp --help\n",
       2},
      {"a two-character name",
       WriteTrace,
       {"ab"},
       " Invalid file name!\n",
       Why("ab", "the name is shorter than 3 bytes")},
      {"an empty name",
       WriteTrace,
       {""},
       " Invalid file name!\n",
       Why("\"\"", "the name is empty, or is no valid text")},
      {"a missing source",
       nothing,
       {"trace.log"},
       " Failed to open source file!\n",
       Why("trace.log", SystemText(kNoSuchFile))},
      {"a three-character name of a missing source",
       nothing,
       {"a.b"},
       " Failed to open source file!\n",
       Why("a.b", SystemText(kNoSuchFile))},
      {"the source is a folder",
       [](const std::string& folder) { fs::create_directory(folder + "/trace.log"); },
       {"trace.log"},
       " Failed to open source file!\n",
       Why("trace.log", kSourceIsAFolder)},
      {"no anchor",
       [](const std::string& folder) { WriteTraceOf(folder, " 1:00.000 a\n"); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", kNoAnchorLine)},
      {"an empty source",
       [](const std::string& folder) { WriteTraceOf(folder, ""); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", kNoAnchorLine)},
      {"a source of one end-of-text byte",
       [](const std::string& folder) { WriteTraceOf(folder, "\x1A"); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", kNoAnchorLine)},
      {"a source of one 10 MB line",
       [](const std::string& folder) { WriteTraceOf(folder, std::string(10 << 20, 'x') + "\n"); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", kNoAnchorLine)},
      {"the anchor a dozen lines before the end, outside the last 512 bytes",
       [](const std::string& folder) {
         std::string after;
         for (int i = 0; i < 12; ++i) after += " 10:00.001 an entry after the anchor, 50 bytes\n";
         WriteTraceOf(folder, kTrace + after);
       },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "an anchor line stands at line 3, 611 bytes before the end; only the last 512 "
           "bytes are searched")},
      {"the anchor at line 1203, outside the last 512 bytes: no separator in a line number",
       [](const std::string& folder) {
         std::string before, after;
         for (int i = 0; i < 1200; ++i) before += " 0:00.001 an entry\n";
         for (int i = 0; i < 25; ++i) after += " 10:00.001 an entry after the anchor, 50 bytes\n";
         WriteTraceOf(folder, before + kTrace + after);
       },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "an anchor line stands at line 1203, 1,222 bytes before the end; only the last 512 "
           "bytes are searched")},
      {"a stamped copy given as the trace",
       [](const std::string& folder) { WriteTraceOf(folder, kStampedTrace); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "the line before the anchor begins with a time stamp, as in a copy tracestamp wrote: "
           "give it the trace itself")},
      {"a line of 2,046 characters before the anchor",
       [filler](const std::string& folder) {
         WriteTraceOf(folder,
                      filler + "\n 10:00.000 " + std::string(2046 - 11, 'y') + "\n" + kAnchor);
       },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "the line before the anchor is longer than 2,045 characters, the most "
           "tracestamp reads of one line")},
      {"29 February in the year --year names",
       [](const std::string& folder) {
         WriteTraceOf(folder, " 10:00.000\nHost trace dump timestamp is 2/29 19:16:16.500\n");
       },
       {"--year", "2025", "trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "the anchor's date and time, 2/29 19:16:16.500, do not exist in 2025, the "
           "year --year names")},
      {"30 February",
       [](const std::string& folder) {
         WriteTraceOf(folder, " 10:00.000\nHost trace dump timestamp is 2/30 19:16:16.500\n");
       },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", "the anchor's date and time, 2/30 19:16:16.500, exist in no year")},
      {"no relative time before the anchor",
       [](const std::string& folder) { WriteTraceOf(folder, "header\n" + kAnchor); },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log",
           "the line before the anchor holds no relative time (a blank, "
           "minutes:seconds.milliseconds)")},
      {"an existing destination is kept when there is no anchor",
       [](const std::string& folder) {
         WriteTraceOf(folder, "no anchor\n");
         WriteWholeFile(folder + "/trace.log.txt", "earlier copy\n");
       },
       {"trace.log"},
       " Failed to parse DSP trace start time stamp!\n",
       Why("trace.log", kNoAnchorLine)},
      {"the destination is a folder",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_directory(folder + "/trace.log.txt");
       },
       {"trace.log"},
       " Failed to create destination file!\n",
       Why("trace.log.txt", SystemText(kIsAFolder))},
      {"the destination is in a missing folder",
       WriteTrace,
       {"-o", "missing/copy.txt", "trace.log"},
       " Failed to create destination file!\n",
       Why("missing/copy.txt", SystemText(kNoSuchFolder))},
      {"the destination is the source through a hard link",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_hard_link(folder + "/trace.log", folder + "/trace.log.txt");
       },
       {"trace.log"},
       " Failed to create destination file!\n",
       Why("trace.log.txt", "it is the trace itself")},
      {"the destination is the source",
       WriteTrace,
       {"trace.log", "-o", "trace.log"},
       " Failed to create destination file!\n",
       Why("trace.log", "it is the trace itself")},
#ifndef _WIN32
      {"the destination is the source through a symbolic link",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_symlink("trace.log", folder + "/trace.log.txt");
       },
       {"trace.log"},
       " Failed to create destination file!\n",
       Why("trace.log.txt", "it is the trace itself")},
      {"the destination is a symbolic link to nothing",
       [](const std::string& folder) {
         WriteTrace(folder);
         fs::create_symlink("elsewhere/notes", folder + "/trace.log.txt");
       },
       {"trace.log"},
       " Failed to create destination file!\n",
       Why("trace.log.txt",
           "it is a symbolic link to a file that does not exist; tracestamp "
           "makes no file through such a link")},
      {"the source is a pipe with no writer",
       [](const std::string& folder) { mkfifo((folder + "/trace.log").c_str(), 0600); },
       {"trace.log"},
       " Failed to open source file!\n",
       Why("trace.log", kNotRegular)},
      {"the source is a device",
       nothing,
       {"/dev/zero"},
       " Failed to open source file!\n",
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
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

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

// A failed copy leaves what the copy's name held as it was: an older copy,
// none, a link and the file behind it, a hard link and its other name. A
// file-size limit fails the write, and does not kill the run.
TEST_F(EndToEndTest, AFailedCopyLeavesWhatItsNameHeld) {
  const struct {
    const char* name;
    std::function<void(const std::string& folder)> prepare;
  } cases[] = {
      {"an older copy",
       [](const std::string& folder) {
         WriteWholeFile(folder + "/trace.log.txt", "an older copy\n");
       }},
      {"no older copy", [](const std::string&) {}},
      {"a symbolic link to another file",
       [](const std::string& folder) {
         WriteWholeFile(folder + "/other.txt", "another file\n");
         fs::create_symlink("other.txt", folder + "/trace.log.txt");
       }},
      {"a hard link to another file",
       [](const std::string& folder) {
         WriteWholeFile(folder + "/other.txt", "another file\n");
         fs::create_hard_link(folder + "/other.txt", folder + "/trace.log.txt");
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    WriteTrace(folder_);
    c.prepare(folder_);
    const std::map<std::string, std::string> before = Snapshot();
    std::string error_output;
    const ToolRun run =
        RunCapturingErrors({"trace.log"}, &error_output, LimitFileSize(kTrace.size()));
    EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n")) << c.name;
    EXPECT_EQ(error_output, Why("trace.log.txt", SystemText(EFBIG))) << c.name;
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

// A whole copy replaces what the name led to, and keeps what is the user's:
// the older copy's permission bits, a chain of symbolic links (the file at
// its end is replaced), a hard link's other name (it keeps the older
// bytes), a descriptor another program holds open (it reads the older
// bytes still); a device is written as it stands.
TEST_F(EndToEndTest, AWholeCopyReplacesWhatItsNameLedTo) {
  WriteTrace(folder_);
  WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
  fs::permissions(PathOf("trace.log.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const int held = open(PathOf("trace.log.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  EXPECT_EQ(Run({"trace.log"}).exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), kStampedTrace);
  EXPECT_EQ(fs::status(PathOf("trace.log.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  char held_bytes[64] = {};
  EXPECT_EQ(read(held, held_bytes, sizeof(held_bytes) - 1), 14);
  EXPECT_STREQ(held_bytes, "an older copy\n");
  close(held);

  fs::create_directories(PathOf("links"));
  fs::create_directories(PathOf("real"));
  WriteWholeFile(PathOf("real/copy.txt"), "an older copy\n");
  fs::create_hard_link(PathOf("real/copy.txt"), PathOf("real/other-name.txt"));
  fs::create_symlink("../real/copy.txt", PathOf("links/relative"));
  fs::create_symlink(PathOf("links/relative"), PathOf("out.txt"));
  EXPECT_EQ(Run({"-o", "out.txt", "trace.log"}).exit_status, 0);
  EXPECT_EQ(fs::read_symlink(PathOf("out.txt")).string(), PathOf("links/relative"));
  EXPECT_EQ(fs::read_symlink(PathOf("links/relative")).string(), "../real/copy.txt");
  EXPECT_EQ(ReadWholeFile(PathOf("real/copy.txt")), kStampedTrace);
  EXPECT_EQ(ReadWholeFile(PathOf("real/other-name.txt")), "an older copy\n");

  std::string error_output;
  const ToolRun device = RunCapturingErrors({"-o", "/dev/null", "trace.log"}, &error_output);
  EXPECT_EQ(device.exit_status, 0);
  EXPECT_EQ(error_output, "");
  EXPECT_EQ(Snapshot().size(), 8u);  // the trace, its copy, the two folders and what they hold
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
  const ToolRun run =
      FinishTool(StartTool({"-o", "-", "trace.log"}, folder_, false, error_path, [] {
        const int trace = open("trace.log", O_WRONLY | O_APPEND);
        if (trace < 0 || dup2(trace, 1) < 0) _exit(127);
      }));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(error_path), WithCrLf(" Failed to create destination file!\n") +
                                           Why("trace.log", "standard output is the trace itself"));
  fs::remove(error_path);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

// A folder that takes no new file, and an older copy the user may not
// write, each keep the older copy and say why.
TEST_F(EndToEndTest, KeepsACopyThatCannotBeReplaced) {
  WriteTrace(folder_);
  const UsingToolExecutable reachable(CopyToolForEveryone(PathOf("tool")));
  const auto as_nobody = [] {
    // Root may write any folder and file: the run goes on as nobody.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
  };
  const struct {
    const char* name;
    fs::perms folder;
    fs::perms copy;
  } cases[] = {
      // Nobody writes it: the test runs as root, the run then as nobody,
      // or the test and the run as the folder's owner.
      {"a folder the user may not write",
       fs::perms::all &
           ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
       fs::perms::all},
      {"a read-only copy", fs::perms::all, fs::perms::owner_read | fs::perms::others_read},
  };
  for (const auto& c : cases) {
    WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
    fs::permissions(PathOf("trace.log.txt"), c.copy);
    fs::permissions(folder_, c.folder);
    std::string error_output;
    const ToolRun run = RunCapturingErrors({"trace.log"}, &error_output, as_nobody);
    fs::permissions(folder_, fs::perms::owner_all);
    fs::permissions(PathOf("trace.log.txt"), fs::perms::owner_all);
    EXPECT_EQ(run.standard_output, WithCrLf(" Failed to create destination file!\n")) << c.name;
    EXPECT_EQ(error_output, Why("trace.log.txt", SystemText(EACCES))) << c.name;
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), "an older copy\n") << c.name;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace) << c.name;
  }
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
  const ToolRun run =
      FinishTool(StartTool({"missing.log", "trace.log"}, folder_, false, error_path, reader_gone));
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

#ifndef _WIN32
// A standard stream the run was started without is told by its own
// reason, never read or written as another file (a spool opened on
// descriptor 0 would be read as the trace); a --check report that cannot
// be written fails the run.
TEST_F(EndToEndTest, TellsAClosedStandardStreamAndUsesNoOtherFileForIt) {
  WriteTrace(folder_);
  const std::string closed = "it is closed: the run was started without it";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int stream;  // the one closed
    std::string standard_output;
    std::string error_output;  // where standard output is closed, its messages too
  } cases[] = {
      {"standard input, for -",
       {"-o", "out.txt", "-"},
       0,
       WithCrLf(" Failed to open source file!\n"),
       Why("standard input", closed)},
      {"standard output, for --check",
       {"--check", "trace.log"},
       1,
       "",
       Why("standard output", closed)},
      {"standard output, for -o -",
       {"-o", "-", "trace.log"},
       1,
       "",
       WithCrLf(" Failed to create destination file!\n") + Why("standard output", closed)},
      {"standard output, for a failure's message",
       {"nosuch.log"},
       1,
       "",
       WithCrLf(" Failed to open source file!\n") + Why("nosuch.log", SystemText(ENOENT))},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> before = Snapshot();
    const std::string error_path = folder_ + ".stderr";
    const int stream = c.stream;
    const ToolRun run =
        FinishTool(StartTool(c.arguments, folder_, false, error_path, [stream] { close(stream); }));
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.standard_output, c.standard_output) << c.name;
    EXPECT_EQ(ReadWholeFile(error_path), c.error_output) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
    fs::remove(PathFromUtf8(error_path));
  }
  // A report that standard output cannot take fails the run, saying why.
  if (FileExists("/dev/full")) {
    const std::string error_path = folder_ + ".stderr";
    const ToolRun run =
        FinishTool(StartTool({"--check", "trace.log"}, folder_, false, error_path, [] {
          const int full = open("/dev/full", O_WRONLY);
          if (full < 0 || dup2(full, 1) < 0) _exit(127);
        }));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(ReadWholeFile(error_path), Why("standard output", SystemText(ENOSPC)));
    fs::remove(PathFromUtf8(error_path));
  }
}
#endif

}  // namespace
