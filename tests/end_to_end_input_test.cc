// Traces as they arrive: standard input ("-"), from a file or a pipe, is
// stamped as the same trace given by its name would be, and leaves nothing
// behind, however its run ends.
#include "end_to_end.h"

namespace {

// A folder for the run's temporary files (TMPDIR, or on Windows TMP), to
// see that the spool is gone.
class StandardInputTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    temporary_ = folder_ + ".tmp";
    fs::create_directories(PathFromUtf8(temporary_));
#ifdef _WIN32
    // The tool's process inherits this one's environment.
    const char* const before = getenv("TMP");
    had_temporary_ = before != nullptr;
    if (had_temporary_) temporary_before_ = before;
    _putenv_s("TMP", temporary_.c_str());
#endif
  }

  void TearDown() override {
#ifdef _WIN32
    _putenv_s("TMP", had_temporary_ ? temporary_before_.c_str() : "");
#endif
    fs::remove_all(PathFromUtf8(temporary_));
    EndToEndTest::TearDown();
  }

  // Runs the tool with `input` on its standard input, read from a file or
  // (POSIX) through a pipe; its standard error in `*error_output`.
  ToolRun RunReading(const std::vector<std::string>& arguments, const std::string& input,
                     bool through_pipe, std::string* error_output) {
    const std::string input_path = folder_ + ".input";
    WriteWholeFile(input_path, input);
    const std::string temporary = temporary_;
    const ToolRun run = RunCapturingErrors(
        arguments, error_output,
        [&input, through_pipe, temporary] {
#ifndef _WIN32
          setenv("TMPDIR", temporary.c_str(), 1);
          if (!through_pipe) return;
          // A writer of its own, so that the pipe is read as it is filled.
          int ends[2];
          if (pipe(ends) != 0) _exit(127);
          if (fork() == 0) {
            close(ends[0]);
            const char* data = input.data();
            for (size_t left = input.size(); left > 0;) {
              const ssize_t written = write(ends[1], data, left);
              if (written <= 0) _exit(1);
              data += written;
              left -= static_cast<size_t>(written);
            }
            _exit(0);
          }
          close(ends[1]);
          if (dup2(ends[0], 0) < 0) _exit(127);
#endif
        },
        through_pipe ? "" : input_path);
    fs::remove(PathFromUtf8(input_path));
    return run;
  }

  bool TemporaryFolderIsEmpty() const { return fs::is_empty(PathFromUtf8(temporary_)); }

  std::string temporary_;
#ifdef _WIN32
  bool had_temporary_ = false;
  std::string temporary_before_;
#endif
};

// "-" is standard input, stamped as the same trace by its name is; its
// messages name it "standard input"; -o names its copy, and without -o,
// or twice, it is a usage error before anything is read.
TEST_F(StandardInputTest, StampsStandardInputAsTheSameTraceByItsName) {
  WriteTrace(folder_);
  const std::string kCheckHead = WithSystemLineEnds(
      "standard input\n"
      "  read as:      standard input; byte offsets count its bytes as read\n"
      "  zone:         UTC, named by --tz\n");
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string standard_output;
    std::string standard_error;
    std::string copy;  // what out.txt holds afterwards; empty for none
  } cases[] = {
      {{"-", "-o", "out.txt"}, kTrace, 0, "", "", kStampedTrace},
      {{"-o", "-", "-"}, kTrace, 0, kStampedTrace, "", ""},
      {{"--output=out.txt", "--", "-"}, WithCrLf(kTrace), 0, "", "", kStampedTrace},
      {{"-", "-o", "out.txt"},
       " 1:00.000 no anchor\n",
       1,
       WithCrLf(" Failed to parse DSP trace start time stamp!\n"),
       Why("standard input", kNoAnchorLine),
       ""},
      {{"-", "-o", "out.txt"},
       "",
       1,
       WithCrLf(" Failed to parse DSP trace start time stamp!\n"),
       Why("standard input", kNoAnchorLine),
       ""},
      {{"-"},
       kTrace,
       2,
       "",
       "tracestamp: - reads standard input, whose copy needs -o FILE or -o -; see tracestamp "
       "--help\n",
       ""},
      {{"--output-dir", ".", "-"},
       kTrace,
       2,
       "",
       "tracestamp: - reads standard input, whose copy needs -o FILE or -o -; see tracestamp "
       "--help\n",
       ""},
      // Told as standard input twice, not as -o with several traces.
      {{"-", "-", "-o", "s.txt"},
       kTrace,
       2,
       "",
       "tracestamp: - is given twice: standard input is read once; see tracestamp --help\n",
       ""},
      {{"-", "--check", "trace.log", "-"},
       kTrace,
       2,
       "",
       "tracestamp: - is given twice: standard input is read once; see tracestamp --help\n",
       ""},
      // Several traces: each message names its own.
      {{"--check", "--tz", "UTC", "--year", "2026", "-", "nosuch.log"},
       kTrace,
       1,
       "nosuch.log:" + WithCrLf(" Failed to open source file!\n"),
       Why("nosuch.log", SystemText(kNoSuchFile)),
       ""},
  };
  for (const bool through_pipe : {false, true}) {
#ifdef _WIN32
    if (through_pipe) continue;
#endif
    for (const auto& c : cases) {
      const std::string shown = c.arguments[0] + " " + c.arguments.back() +
                                (through_pipe ? ", through a pipe" : ", from a file");
      fs::remove(PathFromUtf8(PathOf("out.txt")));
      std::string error_output;
      const ToolRun run = RunReading(c.arguments, c.input, through_pipe, &error_output);
      EXPECT_EQ(run.exit_status, c.status) << shown;
      if (c.arguments[0] == "--check") {
        // The report of standard input, then the other trace's failure.
        EXPECT_EQ(run.standard_output.substr(0, kCheckHead.size()), kCheckHead) << shown;
        EXPECT_EQ(run.standard_output.substr(
                      run.standard_output.size() -
                      std::min(run.standard_output.size(), c.standard_output.size())),
                  c.standard_output)
            << shown;
      } else {
        EXPECT_EQ(run.standard_output, c.standard_output) << shown;
      }
      EXPECT_EQ(error_output, c.standard_error) << shown;
      bool copied = false;
      const std::string copy = ReadWholeFile(PathOf("out.txt"), &copied);
      EXPECT_EQ(copied ? copy : "", c.copy) << shown;
      EXPECT_TRUE(TemporaryFolderIsEmpty()) << shown;
      // Nothing but the trace and the copy beside it.
      EXPECT_LE(Snapshot().size(), 2u) << shown;
    }
  }
}

// `text` as a gzip file of stored blocks: what any gzip reader must read.
std::string StoredGzip(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc = ~crc;
  const auto little = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  for (size_t at = 0; at == 0 || at < text.size(); at += 65535) {
    const size_t length = std::min<size_t>(65535, text.size() - at);
    gzip += at + length >= text.size() ? '\1' : '\0';
    gzip += little(static_cast<uint32_t>(length), 2) + little(static_cast<uint32_t>(~length), 2);
    gzip += text.substr(at, length);
  }
  return gzip + little(crc, 4) + little(static_cast<uint32_t>(text.size()), 4);
}

std::string Utf16Of(const std::string& ascii, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  return bytes;
}

// A trace in gzip or UTF-16, by its name or on standard input, is stamped
// as the text it holds (the copy of a UTF-16 trace in UTF-8, its mark
// with it); the forms not read are told by name, and nothing is left.
TEST_F(StandardInputTest, StampsEachFormAsTheTextItHolds) {
  const std::string example = ReadWholeFile(TRACESTAMP_EXAMPLES_DIR "/trace.log");
  WriteWholeFile(PathOf("example.log"), example);
  ASSERT_EQ(Run({"example.log", "-o", "example.txt"}).exit_status, 0);
  const std::string stamped_example = ReadWholeFile(PathOf("example.txt"));
  const std::string kBom = "\xEF\xBB\xBF";
  const std::string kNoAnchorTrace = " 1:00.000 no anchor\n";
  const std::string kReadFailed = WithCrLf(" Failed to read source file!\n");
  const std::string kNoTime = WithCrLf(" Failed to parse DSP trace start time stamp!\n");
  const struct {
    std::string form;
    std::string name;  // given by this name, or "-" on standard input
    std::string bytes;
    std::string copy_name;
    std::string copy;  // empty: none
    std::string standard_output;
    std::string standard_error;
  } cases[] = {
      {"gzip", "t.log.gz", StoredGzip(kTrace), "t.log.txt", kStampedTrace, "", ""},
      {"gzip -9", "t.gz.log", ReadWholeFile(TRACESTAMP_SOURCE_DIR "/tests/data/trace.log.gz"),
       "t.gz.log.txt", stamped_example, "", ""},
      {"gzip", "-", StoredGzip(kTrace), "out.txt", kStampedTrace, "", ""},
      {"gzip of UTF-16", "t.gz", StoredGzip(Utf16Of(kTrace, true)), "t.txt", kBom + kStampedTrace,
       "", ""},
      {"gzip without an anchor", "t.log.gz", StoredGzip(kNoAnchorTrace), "", "", kNoTime,
       Why("t.log.gz", kNoAnchorLine)},
      {"gzip cut short", "t.log.gz", StoredGzip(kTrace).substr(0, 40), "", "", kReadFailed,
       Why("t.log.gz", "it is a gzip file cut short: its end is missing")},
      {"UTF-16 LE", "t.log", Utf16Of(kTrace, true), "t.log.txt", kBom + kStampedTrace, "", ""},
      {"UTF-16 BE", "-", Utf16Of(kTrace, false), "out.txt", kBom + kStampedTrace, "", ""},
      {"UTF-16 without an anchor", "t.log", Utf16Of(kNoAnchorTrace, false), "", "", kNoTime,
       Why("t.log", kNoAnchorLine)},
      {"UTF-8 with its mark", "t.log", kBom + kTrace, "t.log.txt", kBom + kStampedTrace, "", ""},
      {"xz", "t.log.xz",
       std::string("\xFD"
                   "7zXZ\0\0\x04\xE6\xD6\xB4",
                   12),
       "", "", kReadFailed,
       Why("t.log.xz",
           "it is compressed with xz, which tracestamp does not read: unpack it first (xz -d)")},
      {"zstd", "-", "\x28\xB5\x2F\xFD\x24\x05", "", "", kReadFailed,
       Why("standard input",
           "it is compressed with zstd, which tracestamp does not read: unpack it first (zstd "
           "-d)")},
  };
  fs::remove(PathFromUtf8(PathOf("example.log")));
  fs::remove(PathFromUtf8(PathOf("example.txt")));
  for (const bool through_pipe : {false, true}) {
#ifdef _WIN32
    if (through_pipe) continue;
#endif
    for (const auto& c : cases) {
      if (through_pipe && c.name != "-") continue;
      const std::string shown = c.form + " as " + c.name + (through_pipe ? ", through a pipe" : "");
      std::vector<std::string> arguments = {c.name};
      if (c.name == "-") {
        arguments = {"-", "-o", "out.txt"};
      } else {
        WriteWholeFile(PathOf(c.name), c.bytes);
      }
      std::map<std::string, std::string> expected = Snapshot();
      if (!c.copy_name.empty()) expected[c.copy_name] = "file " + c.copy;
      std::string error_output;
      const ToolRun run = RunReading(arguments, c.bytes, through_pipe, &error_output);
      EXPECT_EQ(run.exit_status, c.copy.empty() ? 1 : 0) << shown;
      EXPECT_EQ(run.standard_output, c.standard_output) << shown;
      EXPECT_EQ(error_output, c.standard_error) << shown;
      EXPECT_EQ(Snapshot(), expected) << shown;
      EXPECT_TRUE(TemporaryFolderIsEmpty()) << shown;
      fs::remove_all(PathFromUtf8(folder_));
      fs::create_directory(PathFromUtf8(folder_));
    }
  }
  // --check tells of the text, by the trace's name.
  WriteWholeFile(PathOf("t.log.gz"), StoredGzip(kTrace));
  const ToolRun check = Run({"--check", "t.log.gz"});
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_EQ(check.standard_output.substr(0, 9), "t.log.gz" + kLineEnd.substr(0, 1));
}

// A copy onto the file standard input reads is refused, as a copy onto the
// trace by its name is, and the trace is unchanged.
TEST_F(StandardInputTest, RefusesACopyOntoTheFileItReads) {
  WriteTrace(folder_);
  std::string error_output;
  const ToolRun run =
      RunCapturingErrors({"-", "-o", "trace.log"}, &error_output, nullptr, PathOf("trace.log"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to create destination file!\n"));
  EXPECT_EQ(error_output, Why("trace.log", "it is the trace itself"));
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log")), kTrace);
}

#ifndef _WIN32
// A failure or a stop while standard input is read, with the spool in the
// temporary folder or beside the copy, with no name at all or (where the
// file system makes no files without names) a name removed at once: the
// run says why, and leaves nothing.
TEST_F(StandardInputTest, LeavesNoSpoolWhateverEndsTheRun) {
  const std::string kReadFailed = WithCrLf(" Failed to read source file!\n");
  const std::string kNotKept = "it could not be kept in a temporary file while it was read: ";
  const struct {
    std::string faults;  // as the fault library reads them
    int status;
    std::string standard_output;
    std::string standard_error;
  } cases[] = {
      {"open:1:EACCES", 1, kReadFailed, Why("standard input", kNotKept + SystemText(EACCES))},
      {"open:1:EOPNOTSUPP,open:2:ENOSPC", 1, kReadFailed,
       Why("standard input", kNotKept + SystemText(ENOSPC))},
      {"read:1:EIO", 1, kReadFailed, Why("standard input", SystemText(EIO))},
      {"write:1:ENOSPC", 1, kReadFailed, Why("standard input", kNotKept + SystemText(ENOSPC))},
      {"open:1:EOPNOTSUPP,write:1:ENOSPC", 1, kReadFailed,
       Why("standard input", kNotKept + SystemText(ENOSPC))},
      // The first write is the spool's: a stop arrives just before it.
      {"write:1:SIGTERM", 128 + SIGTERM, "", ""},
      {"open:1:EOPNOTSUPP,write:1:SIGTERM", 128 + SIGTERM, "", ""},
  };
  const std::string input_path = folder_ + ".input";
  WriteWholeFile(input_path, kTrace);
  for (const char* output : {"-", "out.txt"}) {
    for (const auto& c : cases) {
      const std::string shown = std::string(output) + ", " + c.faults;
      std::string error_output;
      const std::string temporary = temporary_;
      const ToolRun run = RunCapturingErrors(
          {"-", "-o", output}, &error_output,
          [&c, temporary] {
            // An empty TZ reads no zone file: the first open is the spool's.
            setenv("TZ", "", 1);
            setenv("TMPDIR", temporary.c_str(), 1);
            setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
            setenv("TRACESTAMP_FAULTS", c.faults.c_str(), 1);
          },
          input_path);
      EXPECT_EQ(run.exit_status, c.status) << shown;
      // With -o - the message goes to standard error too.
      const bool to_output = std::string(output) == "-";
      EXPECT_EQ(run.standard_output, to_output ? "" : c.standard_output) << shown;
      EXPECT_EQ(error_output, (to_output ? c.standard_output : "") + c.standard_error) << shown;
      EXPECT_TRUE(TemporaryFolderIsEmpty()) << shown;
      EXPECT_EQ(Snapshot().size(), 0u) << shown;
    }
  }
  fs::remove(PathFromUtf8(input_path));
}
#endif

}  // namespace
