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

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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
  std::string LockPath() const { return CopyPath() + ".lock"; }

  // While `first`, held in its `n`-th `call`, holds the copy's lock file, a
  // second run where flock fails as `no_locks` says is kept off, and
  // `first`, let go, then writes the whole copy and removes its lock.
  void ExpectKeptOffWhileFirstHoldsTheLock(const StartedTool& first, const std::string& call,
                                           long n, const std::string& no_locks = "flock:1:ENOLCK") {
    std::string error_output;
    const ToolRun second = FinishTool(Start(no_locks), &error_output);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.standard_output, WithCrLf(" Failed to create destination file!\n"));
    EXPECT_EQ(error_output, "tracestamp: trace.log.txt: another run of tracestamp is writing it\n");
    LetGo(HoldFolder(), call, n);
    const ToolRun first_run = FinishTool(first);
    EXPECT_EQ(first_run.exit_status, 0);
    EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log")));
    EXPECT_FALSE(FileExists(LockPath()));
  }

  // Entries of the folder other than the trace and the runs' standard errors.
  size_t EntriesBesideTheTrace() const {
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder_))) {
      const std::string name = entry.path().filename().string();
      if (name != "trace.log" && name != "short.log" && name.rfind("stderr-", 0) != 0) ++entries;
    }
    return entries;
  }

  // `tool` fails as it finishes, its lock file no longer its own: `words`
  // say what became of it.
  void ExpectLockLost(const StartedTool& tool, const std::string& words) {
    std::string error_output;
    const ToolRun run = FinishTool(tool, &error_output);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_output, WithCrLf(" Failed to write destination file!\n"));
    EXPECT_EQ(error_output,
              "tracestamp: trace.log.txt: its lock file trace.log.txt.lock " + words + "\n");
  }

  int starts_ = 0;
  std::map<int, std::string> error_paths_;  // each run's standard error, by process
  // Where each run says which calls it is held in, by process.
  std::map<int, std::unique_ptr<HeldCallReports>> held_call_reports_;
};

const std::string kRemovalFailure = WithCrLf(" Failed to remove incomplete destination file!\n");
const std::string kNotCreated = WithCrLf(" Failed to create destination file!\n");

// A run that discards its copy removes the name before it lets the lock
// go: a second run in that gap is kept off, not left to write a copy that
// the first then removes.
TEST_F(RaceTest, ASecondRunInTheGapBeforeRemovalIsKeptOffAndLaterWritesItsCopy) {
  WriteTrace(1);
  // The sixth read is the stamping pass's, after those of the trace's
  // first bytes, the anchor search and the line before the anchor.
  const StartedTool first = Start("read:6:EIO,unlink:1:hold");
  ASSERT_TRUE(WaitUntilHeld(first, "unlink", 1));
  const ToolRun second = FinishTool(Start(""));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.standard_output, kNotCreated);
  LetGo(HoldFolder(), "unlink", 1);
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
    const StartedTool tool = Start("write:1:hold");
    ASSERT_TRUE(WaitUntilHeld(tool, "write", 1)) << threads;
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
    for (const std::vector<int>& signals : {std::vector<int>{SIGXCPU},
                                            {SIGALRM},
                                            {SIGUSR1},
                                            {SIGUSR2},
                                            {SIGVTALRM},
                                            {SIGPROF},
                                            {SIGINT, SIGTERM},
                                            {SIGINT, SIGINT}}) {
      WriteWholeFile(CopyPath(), kOlderCopy);
      const StartedTool tool = Start("write:1:hold");
      ASSERT_TRUE(WaitUntilHeld(tool, "write", 1)) << threads;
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
// runs apart, and the first run's lock goes when it ends.
TEST_F(RaceTest, WithoutLocksALockFileKeepsTwoRunsApart) {
  WriteTrace(1);
  const StartedTool first = Start("flock:1:ENOLCK,write:2:hold");
  ASSERT_TRUE(WaitUntilHeld(first, "write", 2));
  EXPECT_TRUE(FileExists(LockPath()));
  ExpectKeptOffWhileFirstHoldsTheLock(first, "write", 2, "flock:1:EOPNOTSUPP");
}

// A lock file's line as a run of this machine, in this boot and PID
// namespace, with the process `pid` and no start time known, writes it.
std::string LockLineOf(long pid) {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  std::string boot;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
  struct stat name_space;
  EXPECT_EQ(stat("/proc/self/ns/pid", &name_space), 0);
  return std::string(host) + " " + boot + " " + std::to_string(name_space.st_ino) + " " +
         std::to_string(pid) + " -\n";
}

// A process number that no process has now.
long EndedProcess() {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  return ended;
}

// What a run does with a lock file it finds: it takes over one whose run
// has surely ended, and keeps off the copy, touching nothing, for one it
// cannot judge; it never opens for long, reads or removes what is no
// regular file. A failed run leaves an older copy as it was, or none.
TEST_F(RaceTest, TakesOverOnlyALockFileWhoseRunHasSurelyEnded) {
  WriteTrace(1);
  const std::string busy = "tracestamp: trace.log.txt: another run of tracestamp is writing it\n";
  const std::string strange =
      "tracestamp: trace.log.txt: its lock file trace.log.txt.lock is no regular file; "
      "tracestamp leaves it alone\n";
  std::string line = LockLineOf(1);
  const std::string other_boot =
      line.substr(0, line.find(' ')) + " 00000000-0000-0000-0000-000000000000 1 1 -\n";
  const struct {
    const char* name;
    std::function<void(const std::string& lock)> make;
    int age_seconds;
    std::string reason;  // empty: the lock is taken over, and the copy written
  } cases[] = {
      {"a run of this machine that has ended",
       [](const std::string& lock) { WriteWholeFile(lock, LockLineOf(EndedProcess())); }, 0, ""},
      {"this machine booted since",
       [&](const std::string& lock) { WriteWholeFile(lock, other_boot); }, 0, ""},
      {"empty, and older than a run takes to write it",
       [](const std::string& lock) { WriteWholeFile(lock, ""); }, 60, ""},
      {"a live run of this machine",
       [](const std::string& lock) { WriteWholeFile(lock, LockLineOf(getpid())); }, 0, busy},
      {"a run in another PID namespace, with a process number that has ended here",
       [&](const std::string& lock) {
         std::string other = LockLineOf(EndedProcess());
         const size_t pid_at = other.rfind(' ', other.size() - 4);
         const size_t namespace_at = other.rfind(' ', pid_at - 1);
         WriteWholeFile(lock, other.substr(0, namespace_at) + " 1" + other.substr(pid_at));
       },
       0, busy},
      {"a run on another machine",
       [](const std::string& lock) { WriteWholeFile(lock, "another-host 1 1 1 1\n"); }, 0,
       "tracestamp: trace.log.txt: its lock file trace.log.txt.lock is held by a run on another "
       "machine; remove it once that run has ended\n"},
      {"empty, and just made", [](const std::string& lock) { WriteWholeFile(lock, ""); }, 0, busy},
      {"an older tool's lock",
       [](const std::string& lock) { WriteWholeFile(lock, "host 12345\n"); }, 0, busy},
      {"the user's own file", [](const std::string& lock) { WriteWholeFile(lock, "my notes\n"); },
       60,
       "tracestamp: trace.log.txt: its lock file trace.log.txt.lock holds no line of a run of "
       "tracestamp; tracestamp leaves it alone\n"},
      {"a line being written, where locks are made in place",
       [](const std::string& lock) { WriteWholeFile(lock, "host 00000000-0000"); }, 60, busy},
      {"a FIFO", [](const std::string& lock) { mkfifo(lock.c_str(), 0600); }, 0, strange},
      {"a folder", [](const std::string& lock) { fs::create_directory(lock); }, 0, strange},
      {"a symbolic link", [](const std::string& lock) { fs::create_symlink("elsewhere", lock); }, 0,
       strange},
  };
  for (const bool older_copy : {false, true}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (older_copy ? ", over an older copy" : "");
      fs::remove_all(PathFromUtf8(CopyPath()));
      fs::remove_all(PathFromUtf8(LockPath()));
      if (older_copy) WriteWholeFile(CopyPath(), kOlderCopy);
      c.make(LockPath());
      if (c.age_seconds > 0) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        SetModificationTime(LockPath(), now - c.age_seconds);
      }
      const std::string lock_before =
          fs::is_regular_file(PathFromUtf8(LockPath())) ? ReadWholeFile(LockPath()) : "";
      std::string error_output;
      const ToolRun run = FinishTool(Start("flock:1:ENOLCK"), &error_output);
      if (c.reason.empty()) {
        EXPECT_EQ(run.exit_status, 0) << name;
        EXPECT_EQ(error_output, "") << name;
        EXPECT_FALSE(FileExists(LockPath())) << name;
        EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log"))) << name;
      } else {
        EXPECT_EQ(run.exit_status, 1) << name;
        EXPECT_EQ(run.standard_output, kNotCreated) << name;
        EXPECT_EQ(error_output, c.reason) << name;
        // The older copy as it was, or none: an empty one the run made is gone.
        if (older_copy) {
          EXPECT_EQ(ReadWholeFile(CopyPath()), kOlderCopy) << name;
        } else {
          EXPECT_FALSE(FileExists(CopyPath())) << name;
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(PathFromUtf8(LockPath())))) << name;
        if (fs::is_regular_file(fs::symlink_status(PathFromUtf8(LockPath())))) {
          EXPECT_EQ(ReadWholeFile(LockPath()), lock_before) << name;
        }
      }
      // The copy, or the lock file as it was: no take-over's marker is left.
      EXPECT_EQ(EntriesBesideTheTrace(), older_copy && !c.reason.empty() ? 2u : 1u) << name;
    }
  }
}

// Two runs that find one stale lock: only one takes it over (the other's
// take-over is held just before it removes the old lock), and the copy is
// that run's alone.
TEST_F(RaceTest, OnlyOneRunTakesOverAStaleLock) {
  WriteTrace(1);
  WriteWholeFile(LockPath(), LockLineOf(EndedProcess()));
  // The first two unlinks remove the names its lock and its marker were
  // written under, the third the stale lock.
  const StartedTool first = Start("flock:1:ENOLCK,unlink:3:hold");
  ASSERT_TRUE(WaitUntilHeld(first, "unlink", 3));
  ExpectKeptOffWhileFirstHoldsTheLock(first, "unlink", 3);
  EXPECT_EQ(EntriesBesideTheTrace(), 1u);
}

// Makes the calling process go on as process `number` of a new PID
// namespace with a /proc of its own, as a container runs it; each process
// in between waits for the next and ends as it ended. False, in the calling
// process, when the system does not allow it; a process in between that
// cannot go on ends with status 125.
bool GoOnInAPidNamespaceAs(long number) {
  const auto wait_and_end_alike = [](pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) raise(WTERMSIG(status));
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  };
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return false;
  const pid_t first = fork();
  if (first < 0) return false;
  if (first != 0) wait_and_end_alike(first);
  // The namespace's first process: its own /proc, and the next number.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
      !(std::ofstream("/proc/sys/kernel/ns_last_pid") << number - 1)) {
    _exit(125);
  }
  const pid_t next = fork();
  if (next != 0) wait_and_end_alike(next);
  if (getpid() != number) _exit(125);
  return true;
}

// A run in another PID namespace (a container with the same host name)
// cannot be judged by its process number: its lock keeps the copy busy.
TEST_F(RaceTest, ALockFromAnotherPidNamespaceKeepsTheCopyBusy) {
#ifdef TRACESTAMP_EMULATOR
  GTEST_SKIP() << "namespaces are not tried under an emulator";
#else
  // Inside, the tool's process number is one that no process has out here:
  // judged by its number alone, its lock would look stale.
  const long number = EndedProcess();
  const pid_t probe = fork();
  if (probe == 0) _exit(GoOnInAPidNamespaceAs(number) ? 0 : 1);
  int probe_status = 0;
  waitpid(probe, &probe_status, 0);
  if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
    GTEST_SKIP() << "this machine lets the tests make no PID namespace (it takes root)";
  }
  WriteTrace(1);
  const StartedTool contained = Start("flock:1:ENOLCK,write:2:hold", {"trace.log"}, [number] {
    if (!GoOnInAPidNamespaceAs(number)) _exit(125);
  });
  // Held once its lock is written.
  ASSERT_TRUE(WaitUntilHeld(contained, "write", 2));
  ExpectKeptOffWhileFirstHoldsTheLock(contained, "write", 2);
#endif
}

// A lock file the run cannot remove at its end keeps runs of other
// machines off the copy: the run says so, with status 1; the copy is whole.
TEST_F(RaceTest, SaysSoWhenItsLockFileCannotBeRemoved) {
  WriteTrace(1);
  std::string error_output;
  // The second unlink is the lock's, after the name it was written under.
  const ToolRun run = FinishTool(Start("flock:1:ENOLCK,unlink:2:EACCES"), &error_output);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, WithCrLf(" Failed to remove destination lock file!\n"));
  EXPECT_EQ(error_output, std::string("tracestamp: trace.log.txt: its lock file trace.log.txt.lock "
                                      "could not be removed: ") +
                              strerror(EACCES) + "\n");
  EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log")));
  EXPECT_TRUE(FileExists(LockPath()));
}

// Another run writes the copy between this run's open and its lock: the
// emptying is decided on what the file holds under the lock, so the copy
// is this run's alone, not this run's over the tail of the other's.
TEST_F(RaceTest, ACopyWrittenBetweenTheOpenAndTheLockIsEmptiedFirst) {
  WriteTrace(1);
  WriteWholeFile(PathOf("short.log"), kTimedLine + kAnchor);
  const StartedTool short_run = Start("flock:1:hold", {"-o", "out.txt", "short.log"});
  ASSERT_TRUE(WaitUntilHeld(short_run, "flock", 1));
  const ToolRun long_run = FinishTool(Start("", {"-o", "out.txt", "trace.log"}));
  EXPECT_EQ(long_run.exit_status, 0);
  EXPECT_GT(FileSizeOf(PathOf("out.txt")), FileSizeOf(PathOf("trace.log")));
  LetGo(HoldFolder(), "flock", 1);
  const ToolRun short_finished = FinishTool(short_run);
  EXPECT_EQ(short_finished.exit_status, 0);
  EXPECT_EQ(ReadWholeFile(PathOf("out.txt")), WithCrLf("19:16:16.500 " + kTimedLine + kAnchor));
}

// A lock file appears whole or not at all: a run stalled while it writes
// its lock (under a name of its own) holds nothing yet, and a second run
// that comes meanwhile writes its copy whole; the first then finds the
// copy free again, and writes its own. Never both at once, however long
// the stall. Where the file system makes no hard links, the lock is made
// in place, as before.
TEST_F(RaceTest, ALockFileAppearsWholeOrNotAtAll) {
  WriteTrace(1);
  WriteWholeFile(PathOf("other.log"), " 0:00.000 other\n" + kAnchor);
  const StartedTool stalled = Start("flock:1:ENOLCK,write:1:hold", {"-o", "out.txt", "trace.log"});
  ASSERT_TRUE(WaitUntilHeld(stalled, "write", 1));
  EXPECT_FALSE(FileExists(PathOf("out.txt.lock")));
  const ToolRun meanwhile = FinishTool(Start("flock:1:ENOLCK", {"-o", "out.txt", "other.log"}));
  EXPECT_EQ(meanwhile.exit_status, 0);
  EXPECT_TRUE(ReadWholeFile(PathOf("out.txt")) ==
              WithCrLf("19:16:16.500  0:00.000 other\n" + kAnchor));
  LetGo(HoldFolder(), "write", 1);
  EXPECT_EQ(FinishTool(stalled).exit_status, 0);
  EXPECT_GT(FileSizeOf(PathOf("out.txt")), FileSizeOf(PathOf("trace.log")));
  EXPECT_FALSE(FileExists(PathOf("out.txt.lock")));

  const ToolRun no_hard_links =
      FinishTool(Start("flock:1:ENOLCK,link:1:EOPNOTSUPP", {"-o", "out.txt", "other.log"}));
  EXPECT_EQ(no_hard_links.exit_status, 0);
  EXPECT_TRUE(ReadWholeFile(PathOf("out.txt")) ==
              WithCrLf("19:16:16.500  0:00.000 other\n" + kAnchor));
  // The copy, the other trace; no lock, no name it was written under.
  EXPECT_EQ(EntriesBesideTheTrace(), 2u);
}

// Copy names near the longest a name may be: where ".lock" would make the
// lock's name too long, a name derived from the copy's (its start and its
// hash) keeps runs apart as well; each run ends with its copy alone.
TEST_F(RaceTest, CopiesOfNamesNearTheLimitKeepApartByTheirLockFiles) {
  WriteTrace(1);
  std::string lock_name;
  for (const size_t length : {220u, 250u, 251u, 255u}) {
    const std::string name(length, 'c');
    const StartedTool first = Start("flock:1:ENOLCK,write:2:hold", {"-o", name, "trace.log"});
    ASSERT_TRUE(WaitUntilHeld(first, "write", 2)) << length;
    // The copy and its lock, however the lock is named.
    EXPECT_EQ(EntriesBesideTheTrace(), 2u) << length;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder_))) {
      const std::string entry_name = entry.path().filename().string();
      if (entry_name.find(".lock") != std::string::npos) lock_name = entry_name;
    }
    std::string error_output;
    const ToolRun second =
        FinishTool(Start("flock:1:ENOLCK", {"-o", name, "trace.log"}), &error_output);
    EXPECT_EQ(second.exit_status, 1) << length;
    EXPECT_EQ(error_output, "tracestamp: " + name + ": another run of tracestamp is writing it\n")
        << length;
    LetGo(HoldFolder(), "write", 2);
    EXPECT_EQ(FinishTool(first).exit_status, 0) << length;
    EXPECT_GT(FileSizeOf(PathOf(name)), FileSizeOf(PathOf("trace.log"))) << length;
    EXPECT_EQ(EntriesBesideTheTrace(), 1u) << length;
    fs::remove(PathFromUtf8(PathOf(name)));
  }
  // A reason names the lock by the name it has.
  EXPECT_EQ(lock_name.size(), 255u);
  WriteWholeFile(PathOf(lock_name), "my notes\n");
  const std::string name(255, 'c');
  std::string error_output;
  EXPECT_EQ(
      FinishTool(Start("flock:1:ENOLCK", {"-o", name, "trace.log"}), &error_output).exit_status, 1);
  EXPECT_EQ(error_output,
            "tracestamp: " + name + ": its lock file " + lock_name +
                " holds no line of a run of tracestamp; tracestamp leaves it alone\n");
  EXPECT_FALSE(FileExists(PathOf(name)));
}

// A run killed in a take-over, after it made its marker and before it
// removed the stale lock, leaves both: a later run judges the marker as a
// lock, takes it over too, and writes its copy.
TEST_F(RaceTest, ATakeOverLeftByAKilledRunIsTakenOver) {
  WriteTrace(1);
  WriteWholeFile(LockPath(), LockLineOf(EndedProcess()));
  // The run is held at the stale lock's removal, its marker made, and killed.
  const StartedTool killed = Start("flock:1:ENOLCK,unlink:3:hold");
  ASSERT_TRUE(WaitUntilHeld(killed, "unlink", 3));
  kill(killed.process_id, SIGKILL);
  EXPECT_EQ(FinishTool(killed).exit_status, 128 + SIGKILL);
  // The lock, the marker, and the copy the killed run made.
  EXPECT_EQ(EntriesBesideTheTrace(), 3u);
  std::string error_output;
  const ToolRun later = FinishTool(Start("flock:1:ENOLCK"), &error_output);
  EXPECT_EQ(later.exit_status, 0) << error_output;
  EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log")));
  EXPECT_FALSE(FileExists(LockPath()));
  // The marker named the lock that is gone: it stays, and hinders nothing.
  EXPECT_LE(EntriesBesideTheTrace(), 2u);
}

// A run killed at any call of a take-over, before or after it removed the
// stale lock, made its marker, wrote its own lock or removed the name it
// wrote it under: a later run still writes its copy, whole. Each call of
// each kind is held in turn, until a run ends before it reaches the next.
TEST_F(RaceTest, ARunKilledAtAnyCallOfATakeOverKeepsNoCopyBusy) {
  WriteTrace(1);
  int points = 0;
  for (const char* call : {"open", "write", "close", "lstat", "link", "unlink"}) {
    for (long n = 1;; ++n) {
      for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder_))) {
        const std::string name = entry.path().filename().string();
        if (name != "trace.log" && name.rfind("stderr-", 0) != 0) fs::remove(entry.path());
      }
      WriteWholeFile(LockPath(), LockLineOf(EndedProcess()));
      const std::string point = std::string(call) + ":" + std::to_string(n);
      const StartedTool killed = Start("flock:1:ENOLCK," + point + ":hold");
      const bool reached = IsHeldBeforeItEnds(killed, call, n);
      if (reached) kill(killed.process_id, SIGKILL);
      FinishTool(killed);
      if (!reached) break;
      ++points;
      std::string error_output;
      const ToolRun later = FinishTool(Start("flock:1:ENOLCK"), &error_output);
      EXPECT_EQ(later.exit_status, 0) << point << ": " << error_output;
      EXPECT_GT(FileSizeOf(CopyPath()), FileSizeOf(PathOf("trace.log"))) << point;
      EXPECT_FALSE(FileExists(LockPath())) << point;
    }
  }
  EXPECT_GT(points, 10);
}

// A run keeps its copy only while its lock file is still its own as it
// finishes. Written over by a second run's copy (tracestamp -o
// out.txt.lock), the lock is no run's: the first run fails and removes its
// copy, which another run may have written too, and leaves the second
// run's. Removed by hand and taken by a later run, the lock is that run's:
// the first run fails and leaves the copy to it, which writes it whole.
TEST_F(RaceTest, ARunKeepsItsCopyOnlyWhileItsLockFileIsItsOwn) {
  WriteTrace(1);
  const StartedTool first = Start("flock:1:ENOLCK,write:2:hold");
  ASSERT_TRUE(WaitUntilHeld(first, "write", 2));
  std::string error_output;
  const ToolRun second =
      FinishTool(Start("flock:1:ENOLCK", {"-o", "trace.log.txt.lock", "trace.log"}), &error_output);
  EXPECT_EQ(second.exit_status, 0) << error_output;
  const std::string whole_copy = ReadWholeFile(LockPath());
  LetGo(HoldFolder(), "write", 2);
  ExpectLockLost(first,
                 "was removed or written over while the copy was written, so another run of "
                 "tracestamp may have written to it too");
  EXPECT_EQ(ReadWholeFile(LockPath()), whole_copy);
  EXPECT_FALSE(FileExists(CopyPath()));
  fs::remove(PathFromUtf8(LockPath()));

  const StartedTool removed = Start("flock:1:ENOLCK,write:2:hold");
  ASSERT_TRUE(WaitUntilHeld(removed, "write", 2));
  fs::remove(PathFromUtf8(LockPath()));
  // Held in a folder of its own, to be let go on its own.
  const std::string later_holds = PathOf("later-holds");
  MakeHoldFolder(later_holds);
  const StartedTool later = Start("flock:1:ENOLCK", {"trace.log"}, [later_holds] {
    setenv("TRACESTAMP_FAULTS", "flock:1:ENOLCK,write:2:hold", 1);
    setenv("TRACESTAMP_HOLD_FOLDER", later_holds.c_str(), 1);
  });
  ASSERT_TRUE(WaitUntilHeld(later, "write", 2));
  LetGo(HoldFolder(), "write", 2);
  ExpectLockLost(removed,
                 "was removed or written over, and another run of tracestamp took the copy over "
                 "while it was written; the copy is that run's");
  EXPECT_TRUE(FileExists(CopyPath()));
  EXPECT_TRUE(FileExists(LockPath()));
  LetGo(later_holds, "write", 2);
  const ToolRun whole = FinishTool(later, &error_output);
  EXPECT_EQ(whole.exit_status, 0) << error_output;
  EXPECT_EQ(ReadWholeFile(CopyPath()), whole_copy);
  EXPECT_FALSE(FileExists(LockPath()));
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
