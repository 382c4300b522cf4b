// Other runs, other programs and signals acting between two of the tool's
// calls: the fault library holds a chosen call for a while, or sends a
// signal at it, to open each gap on purpose.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";
const std::string kTimedLine = " 12:34.567 rx: frame received on port A\n";
const std::string kOlderCopy = "an older copy\n";

// How long a run surely takes to reach the call the fault library holds it
// in: a run of the tool takes at most a tenth of that here (under
// ThreadSanitizer too), and an emulator runs it some ten times slower.
#ifdef TRACESTAMP_EMULATOR
constexpr int kSettleMilliseconds = 600;
#else
constexpr int kSettleMilliseconds = 300;
#endif

class RaceTest : public ScratchFolderTest {
 protected:
  // A trace of `megabytes` of timed lines: past 1 MiB the tool's build with
  // a small threshold copies with a second thread.
  void WriteTrace(int megabytes) {
    std::string block;
    while (block.size() + kTimedLine.size() <= (1 << 20)) block += kTimedLine;
    std::ofstream out(PathFromUtf8(PathOf("trace.log")), std::ios::binary);
    for (int i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out << kAnchor;
  }

  // Starts the tool on `arguments` under the fault library with `faults`,
  // its standard error into a file of the test's own.
  StartedTool Start(const std::string& faults, const std::vector<std::string>& arguments = {"trace.log"},
                    const std::function<void()>& before_start = nullptr) {
    const std::string error_path = PathOf("stderr-" + std::to_string(starts_++));
    return StartTool(arguments, folder_, false, error_path, [faults, before_start] {
      setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
      setenv("TRACESTAMP_FAULTS", faults.c_str(), 1);
      if (before_start) before_start();
    });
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

  static void Pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  std::string CopyPath() const { return PathOf("trace.log.txt"); }

  int starts_ = 0;
};

const std::string kRemovalFailure = WithCrLf(" Failed to remove incomplete destination file!\n");
const std::string kNotCreated = WithCrLf(" Failed to create destination file!\n");

// A run that discards its copy removes the name before it lets the lock
// go: a second run in that gap is kept off, not left to write a copy that
// the first then removes.
TEST_F(RaceTest, ASecondRunInTheGapBeforeRemovalIsKeptOffAndLaterWritesItsCopy) {
  WriteTrace(1);
  const StartedTool first = Start("read:5:EIO,unlink:1:hold2500");
  Pause(kSettleMilliseconds);
  const ToolRun second = FinishTool(Start(""));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.standard_output, kNotCreated);
  const ToolRun first_run = FinishTool(first);
  EXPECT_EQ(first_run.exit_status, 1);
  EXPECT_FALSE(FileExists(CopyPath()));
  const ToolRun again = FinishTool(Start(""));
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log")));
}

// A file moved over the copy while it is written is the user's: a stop
// leaves it, and says the unfinished copy could not be removed.
TEST_F(RaceTest, AFileMovedOverTheCopyOutlivesAStop) {
  OnOneThreadAndOnTwo([&](const std::string& threads) {
    const StartedTool tool = Start("write:1:hold2500");
    Pause(kSettleMilliseconds);
    WriteWholeFile(PathOf("notes.txt"), "the user's notes\n");
    fs::rename(PathFromUtf8(PathOf("notes.txt")), PathFromUtf8(CopyPath()));
    kill(tool.process_id, SIGTERM);
    const ToolRun run = FinishTool(tool);
    EXPECT_EQ(run.exit_status, 128 + SIGTERM) << threads;
    EXPECT_EQ(run.standard_output, kRemovalFailure) << threads;
    EXPECT_EQ(ReadWholeFile(CopyPath()), "the user's notes\n") << threads;
    fs::remove(PathFromUtf8(CopyPath()));
  });
}

// Every signal whose default ends the process is a stop: the copy goes, and
// the run ends by that signal. Two at once are one stop, handled once, on
// one thread or two.
TEST_F(RaceTest, EverySignalThatEndsTheRunDiscardsTheCopyOnce) {
  OnOneThreadAndOnTwo([&](const std::string& threads) {
    for (const std::vector<int>& signals :
         {std::vector<int>{SIGXCPU}, {SIGALRM}, {SIGUSR1}, {SIGUSR2}, {SIGVTALRM}, {SIGPROF},
          {SIGINT, SIGTERM}, {SIGINT, SIGINT}}) {
      WriteWholeFile(CopyPath(), kOlderCopy);
      const StartedTool tool = Start("write:1:hold2000");
      Pause(kSettleMilliseconds);
      for (const int signal_number : signals) kill(tool.process_id, signal_number);
      const ToolRun run = FinishTool(tool);
      EXPECT_EQ(run.exit_status, 128 + signals[0]) << threads << ", signal " << signals[0];
      EXPECT_EQ(run.standard_output, "") << threads << ", signal " << signals[0];
      EXPECT_FALSE(FileExists(CopyPath())) << threads << ", signal " << signals[0];
    }
  });
}

// A stop that comes while the copy is opened, before it is emptied, leaves
// the older copy byte for byte.
TEST_F(RaceTest, AStopAtTheOpenKeepsTheOlderCopy) {
  WriteTrace(1);
  WriteWholeFile(CopyPath(), kOlderCopy);
  const ToolRun run = FinishTool(Start("flock:1:SIGTERM"));
  EXPECT_EQ(run.exit_status, 128 + SIGTERM);
  EXPECT_EQ(ReadWholeFile(CopyPath()), kOlderCopy);
}

// Where the file system has no locks, a lock file beside the copy keeps two
// runs apart, and one left by a run that has ended is taken over.
TEST_F(RaceTest, WithoutLocksALockFileKeepsTwoRunsApart) {
  WriteTrace(1);
  const StartedTool first = Start("flock:1:ENOLCK,write:1:hold2000");
  Pause(kSettleMilliseconds);
  EXPECT_TRUE(FileExists(CopyPath() + ".lock"));
  const ToolRun second = FinishTool(Start("flock:1:EOPNOTSUPP"));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.standard_output, kNotCreated);
  const ToolRun first_run = FinishTool(first);
  EXPECT_EQ(first_run.exit_status, 0);
  const std::string copy = ReadWholeFile(CopyPath());
  EXPECT_GT(copy.size(), FileSizeOf(PathOf("trace.log")));
  EXPECT_FALSE(FileExists(CopyPath() + ".lock"));

  // Left by a run of this machine that was killed.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  WriteWholeFile(CopyPath() + ".lock", std::string(host) + " " + std::to_string(ended) + "\n");
  const ToolRun taken_over = FinishTool(Start("flock:1:ENOLCK"));
  EXPECT_EQ(taken_over.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(CopyPath()), copy);
  EXPECT_FALSE(FileExists(CopyPath() + ".lock"));
}

// A copy to standard output past a file-size limit is a write failure like
// any other, not an end by SIGXFSZ.
TEST_F(RaceTest, ACopyToStandardOutputPastAFileSizeLimitIsReported) {
  WriteTrace(1);
  const std::string error_path = PathOf("stderr-limit");
  const ToolRun run = FinishTool(StartTool({"-o", "-", "trace.log"}, folder_, false, error_path, [] {
    const rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  }));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadWholeFile(error_path), WithCrLf(" Failed to write destination file!\n") +
                                           "tracestamp: standard output: " + strerror(EFBIG) + "\n");
}

// A dangling symbolic link names where the copy goes: a run that fails
// before writing (here its spare descriptor, the third fcntl, is refused,
// under the lock) leaves no new file there; one that succeeds writes it.
TEST_F(RaceTest, ADanglingLinkGetsNoNewFileFromAFailedRun) {
  WriteTrace(1);
  fs::create_symlink("target.txt", PathFromUtf8(CopyPath()));
  const ToolRun failed = FinishTool(Start("fcntl:3:EMFILE"));
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.standard_output, kNotCreated);
  EXPECT_FALSE(FileExists(PathOf("target.txt")));
  EXPECT_TRUE(fs::is_symlink(PathFromUtf8(CopyPath())));
  const ToolRun written = FinishTool(Start(""));
  EXPECT_EQ(written.exit_status, 0);
  EXPECT_GT(FileSizeOf(PathOf("target.txt")), FileSizeOf(PathOf("trace.log")));
  EXPECT_TRUE(fs::is_symlink(PathFromUtf8(CopyPath())));
}

}  // namespace
