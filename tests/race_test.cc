// Other runs, other programs and signals acting between two of the tool's
// calls: the fault library holds a chosen call until the test lets it go,
// or sends a signal at it, to open each gap on purpose.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "held_calls.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";
const std::string kTimedLine = " 12:34.567 rx: frame received on port A\n";
const std::string kOlderCopy = "an older copy\n";

class RaceTest : public ScratchFolderTest {
 protected:
  // A trace of `megabytes` of timed lines: past 1 MiB the tool's build with
  // a small threshold copies with a second thread.
  void WriteTrace(int megabytes) {
    std::string block;
    while (block.size() + kTimedLine.size() <= (1 << 20)) block += kTimedLine;
    std::ofstream out(PathFromUtf8(PathOf("trace.log")), std::ios::binary);
    for (int i = 0; i < megabytes; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out << kAnchor;
  }

  // Starts the tool on `arguments` under the fault library with `faults`,
  // its standard error into a file of the test's own. A run that is to be
  // held starts with no hold of an earlier run's in the folder.
  StartedTool Start(const std::string& faults,
                    const std::vector<std::string>& arguments = {"trace.log"},
                    const std::function<void()>& before_start = nullptr) {
    const std::string error_path = PathOf("stderr-" + std::to_string(starts_++));
    if (faults.find(":hold") != std::string::npos) MakeHoldFolder(HoldFolder());
    const std::string holds = HoldFolder();
    auto reports = std::make_unique<HeldCallReports>();
    const HeldCallReports* const passed = reports.get();
    const StartedTool tool =
        StartTool(arguments, folder_, false, error_path, [faults, holds, passed, before_start] {
          setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
          setenv("TRACESTAMP_FAULTS", faults.c_str(), 1);
          setenv("TRACESTAMP_HOLD_FOLDER", holds.c_str(), 1);
          passed->PassToRun();
          if (before_start) before_start();
        });
    reports->Started();
    error_paths_[tool.process_id] = error_path;
    held_call_reports_[tool.process_id] = std::move(reports);
    return tool;
  }

  // Waits until `tool` says it is held in its `n`-th `call`, or has ended:
  // true when it is held (HeldCallReports).
  bool IsHeldBeforeItEnds(const StartedTool& tool, const std::string& call, long n) {
    return held_call_reports_.at(tool.process_id)->IsHeldBeforeItEnds(call, n);
  }

  // As IsHeldBeforeItEnds, and a failure of the test when the run ends first.
  bool WaitUntilHeld(const StartedTool& tool, const std::string& call, long n) {
    return held_call_reports_.at(tool.process_id)->WaitUntilHeld(call, n);
  }

  // Runs `body` on a trace that the tool copies on one thread and then on
  // one that its build with a small writer-thread threshold copies on two;
  // `body` is told which.
  void OnOneThreadAndOnTwo(const std::function<void(const std::string& threads)>& body) {
    for (const bool two_threads : {false, true}) {
      const UsingToolExecutable build(two_threads ? TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE
                                                  : TRACESTAMP_EXECUTABLE);
      WriteTrace(two_threads ? 3 : 1);
      body(two_threads ? "two threads" : "one thread");
    }
  }

  // Waits for the run and gives what it wrote to standard error too.
  ToolRun FinishTool(const StartedTool& tool, std::string* error_output = nullptr) {
    const ToolRun run = ::FinishTool(tool);
    if (error_output != nullptr) *error_output = ReadWholeFile(error_paths_[tool.process_id]);
    held_call_reports_.erase(tool.process_id);
    return run;
  }

  void TearDown() override {
    fs::remove_all(HoldFolder());
    ScratchFolderTest::TearDown();
  }

  // Where held runs look for the test's word to go on.
  std::string HoldFolder() const { return folder_ + ".holds"; }

  std::string CopyPath() const { return PathOf("trace.log.txt"); }

  // A run's copy of `trace` stamped cleanly, to compare with.
  std::string CleanCopyOf(const std::string& trace) {
    const ToolRun run = RunTool({"-o", "clean.txt", trace}, folder_);
    EXPECT_EQ(run.exit_status, 0);
    const std::string copy = ReadWholeFile(PathOf("clean.txt"));
    fs::remove(PathFromUtf8(PathOf("clean.txt")));
    return copy;
  }

  // The names in the folder other than the traces, the runs' standard
  // errors and `kept`; the new files the runs left are removed.
  std::vector<std::string> NamesLeft(const std::vector<std::string>& kept) const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder_))) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) continue;
      if (name.rfind("stderr-", 0) == 0) continue;
      if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
      names.push_back(name);
    }
    return names;
  }

  // How often a clean run makes each call the fault library counts.
  std::map<std::string, long> CountCalls(const std::vector<std::string>& arguments,
                                         const std::string& environment) {
    const std::string counts_path = folder_ + ".counts";
    const ToolRun run = RunTool(arguments, folder_, [&] {
      setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
      setenv("TRACESTAMP_FAULT_COUNTS", counts_path.c_str(), 1);
      if (!environment.empty()) setenv(environment.c_str(), "1", 1);
    });
    EXPECT_EQ(run.exit_status, 0);
    std::map<std::string, long> counts;
    std::istringstream lines(ReadWholeFile(counts_path));
    fs::remove(counts_path);
    std::string call;
    long count;
    while (lines >> call >> count) counts[call] = count;
    return counts;
  }

  int starts_ = 0;
  std::map<int, std::string> error_paths_;  // each run's standard error, by process
  // Where each run says which calls it is held in, by process.
  std::map<int, std::unique_ptr<HeldCallReports>> held_call_reports_;
};

const std::string kRemovalFailure = WithCrLf(" Failed to remove incomplete destination file!\n");

// How a run makes its new file: without a name while it is written (Linux),
// or, where the system makes no such file, under a name of its own.
const char* const kNewFileWays[] = {"", "TRACESTAMP_NO_TMPFILE"};

// Two runs on one copy, each held while it writes: neither sees the other's
// file, each puts its whole copy in place and ends with status 0, and the
// later rename stands. Nothing else is left in the folder.
TEST_F(RaceTest, TwoRunsOnOneCopyEachPutTheirWholeCopyInPlace) {
  WriteTrace(1);
  WriteWholeFile(PathOf("other.log"), " 0:00.000 other\n" + kAnchor);
  const std::string trace_copy = CleanCopyOf("trace.log");
  const std::string other_copy = CleanCopyOf("other.log");
  for (const char* const way : kNewFileWays) {
    for (const bool older_copy : {false, true}) {
      const std::string point = std::string(way) + (older_copy ? ", over an older copy" : "");
      fs::remove(PathFromUtf8(PathOf("out.txt")));
      if (older_copy) WriteWholeFile(PathOf("out.txt"), kOlderCopy);
      const std::string faults = std::string("write:1:hold");
      const StartedTool first = Start(faults, {"-o", "out.txt", "trace.log"}, [way] {
        if (way[0] != '\0') setenv(way, "1", 1);
      });
      ASSERT_TRUE(WaitUntilHeld(first, "write", 1)) << point;
      EXPECT_EQ(ReadWholeFile(PathOf("out.txt")), older_copy ? kOlderCopy : "") << point;
      const ToolRun second = FinishTool(Start("", {"-o", "out.txt", "other.log"}));
      EXPECT_EQ(second.exit_status, 0) << point;
      EXPECT_EQ(ReadWholeFile(PathOf("out.txt")), other_copy) << point;
      LetGo(HoldFolder(), "write", 1);
      EXPECT_EQ(FinishTool(first).exit_status, 0) << point;
      EXPECT_TRUE(ReadWholeFile(PathOf("out.txt")) == trace_copy) << point;
      EXPECT_EQ(NamesLeft({"out.txt"}), std::vector<std::string>{}) << point;
    }
  }
}

// Eight runs of two traces on one copy at once: the copy is always one
// run's whole copy, never a mix, and every run ends with status 0.
TEST_F(RaceTest, EightRunsOnOneCopyLeaveOneWholeCopy) {
  WriteTrace(1);
  WriteWholeFile(PathOf("other.log"), " 0:00.000 other\n" + kAnchor);
  const std::string trace_copy = CleanCopyOf("trace.log");
  const std::string other_copy = CleanCopyOf("other.log");
  std::vector<StartedTool> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(Start("", {"-o", "out.txt", i % 2 == 0 ? "trace.log" : "other.log"}));
  }
  for (const StartedTool& run : runs) EXPECT_EQ(FinishTool(run).exit_status, 0);
  const std::string copy = ReadWholeFile(PathOf("out.txt"));
  EXPECT_TRUE(copy == trace_copy || copy == other_copy);
  EXPECT_EQ(NamesLeft({"out.txt"}), std::vector<std::string>{});
}

// Every signal whose default ends the process is a stop: the new file goes,
// the older copy stays byte for byte (none stays none), and the run ends by
// that signal. Two at once are one stop, handled once, on one thread or two.
TEST_F(RaceTest, EverySignalThatEndsTheRunKeepsTheOlderCopy) {
  OnOneThreadAndOnTwo([&](const std::string& threads) {
    for (const char* const way : kNewFileWays) {
      for (const std::vector<int>& signals : {std::vector<int>{SIGXCPU},
                                              {SIGALRM},
                                              {SIGUSR1},
                                              {SIGUSR2},
                                              {SIGVTALRM},
                                              {SIGPROF},
                                              {SIGINT, SIGTERM},
                                              {SIGINT, SIGINT}}) {
        const bool older_copy = signals[0] != SIGALRM;
        const std::string point = threads + ", " + way + ", signal " + std::to_string(signals[0]);
        fs::remove(PathFromUtf8(CopyPath()));
        if (older_copy) WriteWholeFile(CopyPath(), kOlderCopy);
        const StartedTool tool = Start("write:1:hold", {"trace.log"}, [way] {
          if (way[0] != '\0') setenv(way, "1", 1);
        });
        ASSERT_TRUE(WaitUntilHeld(tool, "write", 1)) << point;
        for (const int signal_number : signals) kill(tool.process_id, signal_number);
        const ToolRun run = FinishTool(tool);
        EXPECT_EQ(run.exit_status, 128 + signals[0]) << point;
        EXPECT_EQ(run.standard_output, "") << point;
        bool exists;
        EXPECT_EQ(ReadWholeFile(CopyPath(), &exists), older_copy ? kOlderCopy : "") << point;
        EXPECT_EQ(exists, older_copy) << point;
        EXPECT_EQ(NamesLeft({"trace.log.txt"}), std::vector<std::string>{}) << point;
      }
    }
  });
}

// A stop whose new file cannot be removed says so on standard output, and
// the older copy stays.
TEST_F(RaceTest, AStopThatCannotRemoveTheNewFileSaysSo) {
  WriteTrace(1);
  WriteWholeFile(CopyPath(), kOlderCopy);
  const StartedTool tool = Start("write:1:hold,unlinkat:1:EACCES", {"trace.log"},
                                 [] { setenv("TRACESTAMP_NO_TMPFILE", "1", 1); });
  ASSERT_TRUE(WaitUntilHeld(tool, "write", 1));
  kill(tool.process_id, SIGTERM);
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  EXPECT_EQ(run.standard_output, kRemovalFailure);
  EXPECT_EQ(ReadWholeFile(CopyPath()), kOlderCopy);
  const std::vector<std::string> left = NamesLeft({"trace.log.txt"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], "trace.log.txt." + std::to_string(tool.process_id) + "-0.tracestamp-new");
}

// A stop that comes as the copy is opened, before anything is made, leaves
// the older copy byte for byte; one that comes as it is put in place ends
// the run with the whole copy there, and nothing else.
TEST_F(RaceTest, AStopAtTheOpenOrTheRenameLeavesOneCopyWhole) {
  WriteTrace(1);
  const std::string clean_copy = CleanCopyOf("trace.log");
  for (const char* const faults : {"lstat:1:SIGTERM", "linkat:1:SIGTERM", "renameat:1:SIGTERM"}) {
    WriteWholeFile(CopyPath(), kOlderCopy);
    const ToolRun run = FinishTool(Start(faults));
    EXPECT_EQ(run.exit_status, 128 + SIGTERM) << faults;
    const std::string copy = ReadWholeFile(CopyPath());
    if (strncmp(faults, "lstat", 5) == 0) {
      EXPECT_EQ(copy, kOlderCopy) << faults;
    } else {
      EXPECT_TRUE(copy == clean_copy) << faults;
    }
    EXPECT_EQ(NamesLeft({"trace.log.txt"}), std::vector<std::string>{}) << faults;
  }
}

// A run killed outright at any call, where no handler can run: the copy is
// the older one byte for byte, or the run's whole copy; at most a new file
// named for what it is stays beside it, and a run after it writes its copy.
TEST_F(RaceTest, AKillAtAnyCallLeavesTheOlderCopyOrTheWholeOne) {
  WriteTrace(1);
  const std::string clean_copy = CleanCopyOf("trace.log");
  for (const char* const way : kNewFileWays) {
    WriteWholeFile(CopyPath(), kOlderCopy);
    const std::map<std::string, long> counts = CountCalls({"trace.log"}, way);
    int points = 0;
    for (const auto& [call, count] : counts) {
      for (long n = 1; n <= count; ++n) {
        const std::string point = std::string(way) + " " + call + ":" + std::to_string(n);
        WriteWholeFile(CopyPath(), kOlderCopy);
        const ToolRun run =
            FinishTool(Start(call + ":" + std::to_string(n) + ":SIGKILL", {"trace.log"}, [way] {
              if (way[0] != '\0') setenv(way, "1", 1);
            }));
        ++points;
        EXPECT_EQ(run.exit_status, 128 + SIGKILL) << point;
        const std::string copy = ReadWholeFile(CopyPath());
        EXPECT_TRUE(copy == kOlderCopy || copy == clean_copy) << point;
        for (const std::string& name : NamesLeft({"trace.log.txt"})) {
          EXPECT_NE(name.find(".tracestamp-new"), std::string::npos) << point << ": " << name;
          fs::remove(PathFromUtf8(PathOf(name)));
        }
      }
    }
    EXPECT_GT(points, 10) << way;
    EXPECT_EQ(FinishTool(Start("")).exit_status, 0) << way;
    EXPECT_TRUE(ReadWholeFile(CopyPath()) == clean_copy) << way;
  }
}

// A copy to standard output past a file-size limit is a write failure like
// any other, not an end by SIGXFSZ.
TEST_F(RaceTest, ACopyToStandardOutputPastAFileSizeLimitIsReported) {
  WriteTrace(1);
  const std::string error_path = PathOf("stderr-limit");
  const ToolRun run =
      FinishTool(StartTool({"-o", "-", "trace.log"}, folder_, false, error_path, [] {
        const rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
      }));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(error_path), WithCrLf(" Failed to write destination file!\n") +
                                           "tracestamp: standard output: " + strerror(EFBIG) +
                                           "\n");
}

}  // namespace
