// Long runs of the real executable: stopped part-way, a copy is either whole
// or the older one; on a terminal, they show their progress. On POSIX systems a run
// is made long on purpose: the tool's build whose I/O thread starts from
// 1 MiB stamps a trace of a few MB, and the fault library holds one of its
// reads half-way, with part of the copy written, until the test lets it
// go; on Windows, which has no such library, the trace is large instead.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

#ifndef _WIN32
#include "held_calls.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";
// Every line of the large trace: all at the same relative time, so each is
// stamped with the anchor's time of day.
const std::string kTimedLine = " 12:34.567 rx: frame received on port A\n";

// Where the read that a run is held in falls: past the anchor search and a
// few blocks into the pass over the trace (on the second trace of three too).
constexpr long kHalfWayRead = 12;
const std::string kHoldHalfWay = "read:12:hold";

class LongRunTest : public ScratchFolderTest {
 protected:
#ifdef _WIN32
  // Long enough that the run is still writing when the test sees its copy grow.
  static constexpr int kBlocks = 256;
#else
  static constexpr int kBlocks = 4;

  void SetUp() override {
    ScratchFolderTest::SetUp();
#ifndef TRACESTAMP_FAULT_LIBRARY
    GTEST_SKIP() << "a run is held part-way by the fault library, which this build lacks";
#endif
  }

  void TearDown() override {
    std::filesystem::remove_all(HoldFolder());
    ScratchFolderTest::TearDown();
  }

  // Where a held run looks for the test's word to go on.
  std::string HoldFolder() const { return folder_ + ".holds"; }

  // Lets a run held half-way go on.
  void LetGoHalfWay() { LetGo(HoldFolder(), "read", kHalfWayRead); }

  // Lets a run held half-way go on once it has run for more than a second,
  // so that it has become a long run, and waits for its end.
  ToolRun FinishAfterASecond(const StartedTool& tool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    LetGoHalfWay();
    return FinishTool(tool);
  }

  const UsingToolExecutable two_threads_{TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE};
#ifdef TRACESTAMP_FAULT_LIBRARY
  std::string fault_library_ = TRACESTAMP_FAULT_LIBRARY;
  // Where the last run started says which calls it is held in.
  std::unique_ptr<HeldCallReports> held_call_reports_;
#endif
#endif
  void WriteLargeTrace() {
    while (block_.size() + kTimedLine.size() <= (1 << 20)) block_ += kTimedLine;
    std::ofstream out(PathFromUtf8(PathOf("trace.log")), std::ios::binary);
    for (int i = 0; i < kBlocks; ++i)
      out.write(block_.data(), static_cast<std::streamsize>(block_.size()));
    out << " 12:34.567 last\n" << kAnchor;
    ASSERT_TRUE(out.good());
  }

  // The file at `path` holds `block` kBlocks times and then `tail`.
  static void ExpectRepeatedBlock(const std::string& path, const std::string& block,
                                  const std::string& tail) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::string read(block.size(), '\0');
    for (int i = 0; i < kBlocks; ++i) {
      in.read(read.data(), static_cast<std::streamsize>(read.size()));
      ASSERT_TRUE(in.good() && read == block) << path << ", block " << i;
    }
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, tail) << path;
  }

  void ExpectSourceUnchanged() {
    ExpectRepeatedBlock(PathOf("trace.log"), block_, " 12:34.567 last\n" + kAnchor);
  }

  // Starts the tool and waits until it is writing its copy: on POSIX
  // systems until it is held half-way by `holds` (the fault library's
  // TRACESTAMP_FAULTS), where it stays until LetGoHalfWay; on Windows until
  // its copy holds bytes.
  StartedTool StartAndWaitForWriting(const std::string& error_path = "",
                                     const std::vector<std::string>& traces = {"trace.log"},
                                     const std::function<void()>& before_start = nullptr,
                                     const std::string& holds = kHoldHalfWay) {
#ifdef TRACESTAMP_FAULT_LIBRARY
    const std::string library = fault_library_;
    const std::string hold_folder = HoldFolder();
    MakeHoldFolder(hold_folder);
    held_call_reports_ = std::make_unique<HeldCallReports>();
    const StartedTool tool = StartTool(traces, folder_, false, error_path, [&] {
      setenv("LD_PRELOAD", library.c_str(), 1);
      setenv("TRACESTAMP_FAULTS", holds.c_str(), 1);
      setenv("TRACESTAMP_HOLD_FOLDER", hold_folder.c_str(), 1);
      held_call_reports_->PassToRun();
      if (before_start) before_start();
    });
    held_call_reports_->Started();
    EXPECT_TRUE(held_call_reports_->WaitUntilHeld("read", kHalfWayRead));
#else
    static_cast<void>(holds);  // nothing can hold a run here: the trace is large instead
    const StartedTool tool = StartTool(traces, folder_, false, error_path, before_start);
    // The copy is written into the run's new file beside it.
    const std::string new_file =
        PathOf("trace.log.txt." + std::to_string(tool.process_id) + "-0.tracestamp-new");
    EXPECT_TRUE(FileFillsBeforeToolEnds(new_file, tool) && !ToolHasEnded(tool))
        << "the run ended before it could be stopped";
#endif
    return tool;
  }

  // The copy is whole: every line of the trace, each stamped with the
  // anchor's time (all have the same relative time), with CR LF line ends.
  void ExpectWholeCopy() {
    std::string stamped_block;
    const std::string stamped_line = "19:16:16.500 " + WithCrLf(kTimedLine);
    for (size_t at = 0; at < block_.size(); at += kTimedLine.size()) stamped_block += stamped_line;
    ExpectRepeatedBlock(PathOf("trace.log.txt"), stamped_block,
                        WithCrLf("19:16:16.500  12:34.567 last\n" + kAnchor));
  }

  std::string block_;
};

// A second run on the same trace while the first writes its copy puts its
// whole copy in place; the first then puts its own, or, stopped, leaves the
// second's as it is.
TEST_F(LongRunTest, ASecondRunWhileTheFirstWritesPutsItsWholeCopyInPlace) {
  WriteLargeTrace();
#ifdef _WIN32
  // Windows' stops come through a console, which a test runner may lack.
  for (const bool stop_the_first : {false}) {
#else
  for (const bool stop_the_first : {false, true}) {
#endif
    std::filesystem::remove(PathFromUtf8(PathOf("trace.log.txt")));
    const StartedTool first = StartAndWaitForWriting();
    const ToolRun second = RunTool({"trace.log"}, folder_);
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_EQ(second.standard_output, "");
    ExpectWholeCopy();
#ifndef _WIN32
    if (stop_the_first) kill(first.process_id, SIGINT);
    LetGoHalfWay();
#endif
    const ToolRun run = FinishTool(first);
    EXPECT_EQ(run.exit_status, stop_the_first ? 128 + SIGINT : 0);
    ExpectWholeCopy();
  }
}

#ifndef _WIN32
// A stop while the copy is written leaves the older copy byte for byte, or
// none where there was none, and nothing else, and ends the run by the same
// signal.
TEST_F(LongRunTest, AStopWhileWritingKeepsTheOlderCopyAndEndsByTheSameSignal) {
  WriteLargeTrace();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const bool older_copy = signal_number != SIGINT;
    std::filesystem::remove(PathFromUtf8(PathOf("trace.log.txt")));
    if (older_copy) WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
    const StartedTool tool = StartAndWaitForWriting();
    kill(tool.process_id, signal_number);
    const ToolRun run = FinishTool(tool);
    EXPECT_EQ(run.exit_status, 128 + signal_number) << strsignal(signal_number);
    EXPECT_EQ(run.standard_output, "") << strsignal(signal_number);
    bool exists;
    EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt"), &exists), older_copy ? "an older copy\n" : "")
        << strsignal(signal_number);
    EXPECT_EQ(exists, older_copy) << strsignal(signal_number);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PathFromUtf8(folder_)),
                            std::filesystem::directory_iterator()),
              older_copy ? 2 : 1)
        << strsignal(signal_number);
    ExpectSourceUnchanged();
  }
}

// The tool is stopped before it runs a line of its own, the signal sent, and
// the tool let go: it ends before it has opened anything.
TEST_F(LongRunTest, AStopBeforeTheCopyIsOpenedLeavesAnOlderCopyAsItWas) {
  WriteLargeTrace();
  WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
  const StartedTool tool = StartTool({"trace.log"}, folder_, /*paused=*/true);
  kill(tool.process_id, SIGINT);
  kill(tool.process_id, SIGCONT);
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 128 + SIGINT);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), "an older copy\n");
}

// A signal the tool was started with ignored (nohup does this with SIGHUP)
// stays ignored: the run goes on and its copy is whole.
TEST_F(LongRunTest, AnIgnoredSignalStaysIgnored) {
  WriteLargeTrace();
  signal(SIGHUP, SIG_IGN);  // inherited by the tool through fork and exec
  const StartedTool tool = StartAndWaitForWriting();
  signal(SIGHUP, SIG_DFL);
  kill(tool.process_id, SIGHUP);
  LetGoHalfWay();
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 0);
  ExpectWholeCopy();
}

// Large traces are written by the I/O thread: a write that fails there is
// reported as any other.
TEST_F(LongRunTest, ReportsAWriteThatFailsOnTheIoThread) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  WriteLargeTrace();
  std::filesystem::create_symlink("/dev/full", PathFromUtf8(PathOf("trace.log.txt")));
  const ToolRun run = RunTool({"trace.log"}, folder_);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n"));
  EXPECT_EQ(run.exit_status, 1);
  // The user's link stays; the device behind it is never removed.
  EXPECT_TRUE(std::filesystem::is_symlink(PathFromUtf8(PathOf("trace.log.txt"))));
  ExpectSourceUnchanged();
}

// A stop leaves a link as the copy's name, and the file behind it, as they
// were.
TEST_F(LongRunTest, AStopLeavesALinkAndItsFileAsTheyWere) {
  WriteLargeTrace();
  WriteWholeFile(PathOf("other.txt"), "another file\n");
  std::filesystem::create_symlink("other.txt", PathFromUtf8(PathOf("trace.log.txt")));
  const StartedTool tool = StartAndWaitForWriting();
  kill(tool.process_id, SIGTERM);
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(std::filesystem::is_symlink(PathFromUtf8(PathOf("trace.log.txt"))));
  EXPECT_EQ(ReadWholeFile(PathOf("other.txt")), "another file\n");
  ExpectSourceUnchanged();
}

// A source that ends sooner than its size when the run began was cut short
// while it was read (truncated by the program that writes it): the copy
// would be cut short too.
TEST_F(LongRunTest, ASourceCutShortWhileItIsReadIsAReadFailure) {
  WriteLargeTrace();
  const StartedTool tool = StartAndWaitForWriting();
  std::filesystem::resize_file(PathFromUtf8(PathOf("trace.log")), 1 << 20);
  LetGoHalfWay();
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to read source file!\n"));
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));
}

// A trace written to while it is read, appended to or rewritten in place,
// gives no copy: the copy could hold lines of two traces, or lines stamped
// by an anchor that is gone. What is appended is never read.
TEST_F(LongRunTest, ATraceWrittenToWhileItIsReadIsAReadFailure) {
  const std::string trace = PathOf("trace.log");
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"appended to",
       [&] {
         std::ofstream out(PathFromUtf8(trace), std::ios::binary | std::ios::app);
         out << kTimedLine;
       }},
      {"rewritten in place, its size kept",
       [&] {
         std::fstream out(PathFromUtf8(trace), std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(0);
         out << 'X';
       }},
  };
  const std::string errors = folder_ + ".errors";
  for (const auto& c : changes) {
    WriteLargeTrace();
    const StartedTool tool = StartAndWaitForWriting(errors);
    c.change();
    LetGoHalfWay();
    const ToolRun run = FinishTool(tool);
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.standard_output, WithCrLf(" Failed to read source file!\n")) << c.name;
    EXPECT_EQ(ReadWholeFile(errors), "tracestamp: trace.log: it was written to while it was read\n")
        << c.name;
    EXPECT_FALSE(FileExists(PathOf("trace.log.txt"))) << c.name;
  }
  std::filesystem::remove(PathFromUtf8(errors));
}

// The controlling side of a new pseudo-terminal, ready for a run to use
// its other side (ptsname) as standard error; -1 when none can be had.
int OpenPseudoTerminal() {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal >= 0 && (grantpt(terminal) != 0 || unlockpt(terminal) != 0)) {
    close(terminal);
    return -1;
  }
  return terminal;
}

TEST_F(LongRunTest, ShowsProgressOnATerminalAndClearsItAtTheEnd) {
  WriteLargeTrace();
  const int terminal = OpenPseudoTerminal();
  ASSERT_GE(terminal, 0);
  const ToolRun run = FinishAfterASecond(StartAndWaitForWriting(ptsname(terminal)));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, "");
  ExpectWholeCopy();
  // All the tool wrote to the terminal; with no writer left, the read ends.
  std::string shown;
  char bytes[4096];
  ssize_t count;
  while ((count = read(terminal, bytes, sizeof(bytes))) > 0)
    shown.append(bytes, static_cast<size_t>(count));
  close(terminal);
  const std::string line_start = "\rtracestamp: ";
  ASSERT_EQ(shown.compare(0, line_start.size(), line_start), 0) << shown;
  EXPECT_NE(shown.find("%, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MB/s"), std::string::npos) << shown;
  // Cleared: the last line drawn is covered with blanks, and the cursor is
  // back at the start of the line.
  const size_t last_line = shown.rfind(line_start);
  const size_t clear = shown.find('\r', last_line + 1);
  ASSERT_NE(clear, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(clear), "\r" + std::string(clear - last_line - 1, ' ') + "\r");
}

// A stop during the second of three traces keeps the first copy, makes
// no second and starts no third; the progress line, which said which trace
// it was on and kept within a narrow terminal, is cleared.
TEST_F(LongRunTest, AStopDuringTheSecondOfThreeKeepsTheFirstAndStartsNoMore) {
  WriteLargeTrace();
  const std::string small_trace = " 12:34.567 only\n" + kAnchor;
  WriteWholeFile(PathOf("first.log"), small_trace);
  WriteWholeFile(PathOf("third.log"), small_trace);
  const int terminal = OpenPseudoTerminal();
  ASSERT_GE(terminal, 0);
  const winsize narrow = {5, 30, 0, 0};
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &narrow), 0);
  // Held a second time after the first hold, so that the run is still
  // writing when the line it draws then has been read.
  const StartedTool tool =
      StartAndWaitForWriting(ptsname(terminal), {"first.log", "trace.log", "third.log"}, nullptr,
                             kHoldHalfWay + ",read:14:hold");
  // Held past a second, so that the line is drawn as soon as it goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LetGoHalfWay();
  std::string shown;
  char bytes[4096];
  while (shown.find("MB/s") == std::string::npos &&
         shown.find("tracestamp: 2 of 3") == std::string::npos) {
    const ssize_t count = read(terminal, bytes, sizeof(bytes));
    ASSERT_GT(count, 0);
    shown.append(bytes, static_cast<size_t>(count));
  }
  kill(tool.process_id, SIGINT);
  const ToolRun run = FinishTool(tool);
  ssize_t count;
  while ((count = read(terminal, bytes, sizeof(bytes))) > 0)
    shown.append(bytes, static_cast<size_t>(count));
  close(terminal);
  EXPECT_EQ(run.exit_status, 128 + SIGINT);
  EXPECT_EQ(ReadWholeFile(PathOf("first.log.txt")), WithCrLf("19:16:16.500 " + small_trace));
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));
  EXPECT_FALSE(FileExists(PathOf("third.log.txt")));
  ExpectSourceUnchanged();
  EXPECT_EQ(shown.rfind("\rtracestamp: 2 of 3, ", 0), 0u) << shown;
  // Each line drawn fits in 29 columns, losing the rate whole rather than
  // a digit of it, and the last is covered with blanks.
  for (size_t start = shown.find('\r'); start != std::string::npos;) {
    const size_t next = shown.find('\r', start + 1);
    const size_t width = (next == std::string::npos ? shown.size() : next) - start - 1;
    EXPECT_LE(width, 29u) << shown;
    const std::string line = shown.substr(start + 1, width);
    const size_t text_end = line.find_last_not_of(' ');
    if (text_end != std::string::npos) {
      EXPECT_EQ(line[text_end], '%') << line;
    }
    start = next;
  }
  const size_t last_line = shown.rfind("\rtracestamp: ");
  const size_t clear = shown.find('\r', last_line + 1);
  ASSERT_NE(clear, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(clear), "\r" + std::string(clear - last_line - 1, ' ') + "\r");
}

TEST_F(LongRunTest, ShowsNoProgressWhenStandardErrorIsAFile) {
  WriteLargeTrace();
  const std::string errors = folder_ + ".stderr";
  const ToolRun run = FinishAfterASecond(StartAndWaitForWriting(errors));
  EXPECT_EQ(run.exit_status, 0);
  ExpectWholeCopy();
  EXPECT_TRUE(FileExists(errors));
  EXPECT_EQ(ReadWholeFile(errors), "");
  std::remove(errors.c_str());
}
#else
// Ctrl+Break, sent to the tool's own process group, as a console sends it.
// Both must share a console; a test runner without one makes one. Under
// Wine a script sends Ctrl+C instead.
TEST_F(LongRunTest, CtrlBreakWhileWritingLeavesNoCopy) {
  WriteLargeTrace();
  if (RunningUnderWine())
    GTEST_SKIP() << "Wine sends no console event here; see wine_ctrl_c_test.sh";
  if (GetConsoleWindow() == nullptr) AllocConsole();
  const StartedTool tool = StartAndWaitForWriting();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, tool.process_id)) << GetLastError();
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(static_cast<DWORD>(run.exit_status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(run.standard_output, "");
  // Its new file went as the process ended: the trace is all there is.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(PathFromUtf8(folder_)),
                          std::filesystem::directory_iterator()),
            1);
  ExpectSourceUnchanged();
}
#endif

}  // namespace
