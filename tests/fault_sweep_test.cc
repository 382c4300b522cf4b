// Every system call the tool makes, made to fail at every point where a
// clean run makes it, inside the tool's own process through the faulty
// table (system_call_faults.h), natively and under Wine, over an older copy
// and where there is none, with new files that have no name while written
// and with named ones: the run ends with the whole copy and status 0, or
// with status 1, the right message, and the older copy as it was or no
// copy, and nothing else left in the folder. Interruptions and short
// transfers must not fail the run at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver.h"
#include "file_io.h"
#include "io_thread.h"
#include "system_call_faults.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const std::string kOpenFailed = " Failed to open source file!\r\n";
const std::string kReadFailed = " Failed to read source file!\r\n";
const std::string kCreateFailed = " Failed to create destination file!\r\n";
const std::string kWriteFailed = " Failed to write destination file!\r\n";
const std::string kRemoveFailed = " Failed to remove incomplete destination file!\r\n";
const std::string kOlderCopy = "an older copy\n";

// What a run that fails may say: its message on standard output, and its
// reason on standard error, "tracestamp: NAME: " and then `lead` and the
// system's text for the call's error. NAME is the trace or the copy.
struct Outcome {
  std::string message;
  std::string name;
  std::string lead = "";
  bool operator<(const Outcome& other) const {
    return std::tie(message, name, lead) < std::tie(other.message, other.name, other.lead);
  }
};

const std::string kTrace = "trace.log";
// Every run swept keeps the trace's time, which takes one call more after
// the copy is written.
const char kSweptOption[] = "--keep-time";
const std::string kCopy = "trace.log.txt";

// Each call the tool makes, the hard error it is made to fail with, and
// what the run may then rightly say. A hard error may also be harmless
// (the close of the source, a new file that cannot go without a name).
struct CallCase {
  const char* call;
  int error;
  std::set<Outcome> outcomes;
  bool interruptible;  // a signal can interrupt it before it has done anything
  bool transfers;      // moves bytes, so it can also move only part of them
};

#ifdef _WIN32
const CallCase kCalls[] = {
    {"GetFullPathNameW",
     ERROR_NOT_ENOUGH_MEMORY,
     {{kOpenFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    {"CreateFileW",
     ERROR_ACCESS_DENIED,
     {{kOpenFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    {"_open_osfhandle",
     ERROR_TOO_MANY_OPEN_FILES,
     {{kOpenFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    {"_fstat64",
     ERROR_GEN_FAILURE,
     {{kOpenFailed, kTrace}, {kReadFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    {"GetFileInformationByHandle",
     ERROR_GEN_FAILURE,
     {{kOpenFailed, kTrace}, {kReadFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    // The copy too is moved back to its start, to stamp an earlier dump anew.
    {"_lseeki64", ERROR_SEEK, {{kReadFailed, kTrace}, {kWriteFailed, kCopy}}, false, false},
    // A staging file's bytes too are read back, to be written into the copy.
    {"_read", ERROR_READ_FAULT, {{kReadFailed, kTrace}, {kWriteFailed, kCopy}}, false, true},
    {"GetFileAttributesW", ERROR_ACCESS_DENIED, {{kCreateFailed, kCopy}}, false, false},
    {"GetFinalPathNameByHandleW", ERROR_ACCESS_DENIED, {{kCreateFailed, kCopy}}, false, false},
    // The mark for deletion, then the rename by handle.
    {"SetFileInformationByHandle", ERROR_ACCESS_DENIED, {{kWriteFailed, kCopy}}, false, false},
    {"_write", ERROR_DISK_FULL, {{kWriteFailed, kCopy}}, false, true},
    {"SetFileTime", ERROR_ACCESS_DENIED, {{kWriteFailed, kCopy}}, false, false},
    // The copy's close comes after its rename, and tells nothing more.
    {"_close", ERROR_GEN_FAILURE, {}, false, false},
    {"DeleteFileW", ERROR_ACCESS_DENIED, {}, false, false},
};
#else
const CallCase kCalls[] = {
    {"open", EACCES, {{kOpenFailed, kTrace}, {kCreateFailed, kCopy}}, true, false},
    {"openat", EACCES, {{kCreateFailed, kCopy}}, true, false},
    {"fstat",
     EIO,
     {{kOpenFailed, kTrace}, {kReadFailed, kTrace}, {kCreateFailed, kCopy}},
     false,
     false},
    // The copy too is moved back to its start, to stamp an earlier dump anew.
    {"lseek", EIO, {{kReadFailed, kTrace}, {kWriteFailed, kCopy}}, false, false},
    {"read", EIO, {{kReadFailed, kTrace}}, true, true},
    {"lstat", EIO, {{kCreateFailed, kCopy}}, true, false},
    {"stat", EIO, {{kCreateFailed, kCopy}}, false, false},
    // Whether the older copy may be replaced, and whether a new file
    // without a name can be given one.
    {"faccessat", EACCES, {{kCreateFailed, kCopy}}, true, false},
    {"fchmod", EIO, {{kCreateFailed, kCopy}}, true, false},
    {"write", ENOSPC, {{kWriteFailed, kCopy}}, true, true},
    {"futimens", EIO, {{kWriteFailed, kCopy}}, false, false},
    {"linkat", EIO, {{kWriteFailed, kCopy}}, true, false},
    // Not made again when interrupted: on Linux the descriptor is gone.
    {"close", EIO, {{kWriteFailed, kCopy}}, false, false},
    {"renameat", EIO, {{kWriteFailed, kCopy}}, true, false},
    // Its short transfers are the loop's, as a read's or a write's are.
    {"sendfile", EIO, {{kWriteFailed, kCopy}}, true, false},
};
#endif

// The system's text for `code`, as the tool gives it.
std::string SystemText(int code) {
  char text[512];
  DescribeSystemError({code}, text, sizeof(text));
  return text;
}

// Whether the file at `path` holds exactly `bytes`. Read a block at a time
// into one buffer: the large test compares megabytes hundreds of times.
bool FileHolds(const std::string& path, const std::string& bytes) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  static char block[1 << 20];
  size_t at = 0;
  while (in.read(block, sizeof(block)) || in.gcount() > 0) {
    const size_t count = static_cast<size_t>(in.gcount());
    if (at + count > bytes.size() || bytes.compare(at, count, block, count) != 0) return false;
    at += count;
  }
  return in.eof() && at == bytes.size();
}

// How many descriptors the process has open, where that can be told.
int OpenDescriptors() {
#ifdef __linux__
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
#else
  return 0;
#endif
}

// The name of the first new file a run in this process makes for the copy.
std::string NewFileName() {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return kCopy + "." + std::to_string(process) + "-0.tracestamp-new";
}

struct InProcessRun {
  int exit_status;
  std::string standard_output;
  std::string standard_error;
};

class FaultSweepTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
#ifndef _WIN32
    // An empty TZ is UTC, and reads no zone file: the calls swept are the
    // trace's and its copy's alone. The zone file has a test of its own.
    const char* const zone = getenv("TZ");
    had_zone_ = zone != nullptr;
    if (had_zone_) zone_before_ = zone;
    setenv("TZ", "", 1);
#endif
  }

  void TearDown() override {
    io_thread_threshold = threshold_before_;
#ifndef _WIN32
    if (had_zone_) {
      setenv("TZ", zone_before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
#endif
    ScratchFolderTest::TearDown();
  }

  // What a swept trace holds before its lines and the anchor: nothing, an
  // earlier dump of the same lines, or the same lines 40 seconds later,
  // the clock restarting after them.
  enum class Before { kNothing, kEarlierDump, kRestart };

  // Writes trace.log, of about `size` bytes, whose copy needs many reads
  // and writes.
  void WriteTrace(size_t size, Before before = Before::kNothing) {
    const auto lines = [&](int seconds_on) {
      std::string text;
      for (int i = 0; text.size() < (before == Before::kNothing ? size : size / 2); ++i) {
        text += " " + std::to_string(i / 60000) + ":" +
                std::to_string(i / 1000 % 60 + 10 + seconds_on) + "." +
                std::to_string(i % 1000 + 100) + " rx: frame " + std::to_string(i) + "\n";
      }
      return text;
    };
    const std::string first = before == Before::kEarlierDump
                                  ? lines(0) + "Host trace dump timestamp is 7/22 09:16:16.500\n"
                              : before == Before::kRestart ? lines(40)
                                                           : "";
    trace_ = first + lines(0) + "Host trace dump timestamp is 7/22 19:16:16.500\n";
    WriteWholeFile(PathOf("trace.log"), trace_);
  }

  // Puts an older copy where the run writes its copy, or none where the
  // sweep is of runs that make their copy.
  void PutOlderCopy() {
    // Removed first rather than emptied: ext4 writes a file that was emptied
    // and written again back to disk when it is closed, which would make
    // each of the hundreds of runs wait for the disk.
    fs::remove(PathFromUtf8(PathOf("trace.log.txt")));
    if (older_copy_) WriteWholeFile(PathOf("trace.log.txt"), kOlderCopy);
  }

  // Runs the tool in this process on trace.log in the scratch folder, over
  // an older copy, with `faults` planned.
  InProcessRun RunWithFaults(const std::vector<PlannedFault>& faults) {
    PutOlderCopy();
    const fs::path folder_before = fs::current_path();
    fs::current_path(PathFromUtf8(folder_));
    const int descriptors_before = OpenDescriptors();
    calls_.Plan(faults);
    const char* const arguments[] = {"tracestamp", kSweptOption, "trace.log", nullptr};
    const int status = RunTraceStamp(3, arguments);
    const InProcessRun run = {status, calls_.CaughtOutput(), calls_.CaughtErrors()};
    EXPECT_EQ(OpenDescriptors(), descriptors_before) << "descriptors left open";
    fs::current_path(folder_before);
    return run;
  }

  // How often a clean run makes each call, and its copy.
  void CountCleanRun() {
    const InProcessRun run = RunWithFaults({});
    for (const std::string& call : SystemCallNames()) {
      clean_counts_.push_back(calls_.CountOf(call));
    }
    EXPECT_EQ(run.exit_status, 0);
    clean_errors_ = run.standard_error;
    clean_copy_ = ReadWholeFile(PathOf("trace.log.txt"));
    EXPECT_GT(clean_copy_.size(), trace_.size());
  }

  long CleanCount(const std::string& call) const {
    const std::vector<std::string> names = SystemCallNames();
    return clean_counts_[std::find(names.begin(), names.end(), call) - names.begin()];
  }

  // The one promise, after any run: whole copy and 0, or a message and its
  // reason (one of `outcomes`, for the system's code `error`), 1, and the
  // older copy or none; the source unchanged, nothing else in the folder.
  // A whole copy comes with what a clean run tells, or where the fault may
  // have been a write to standard error (`writes`), with some of it: there
  // is nowhere left to tell of that.
  void ExpectPromiseKept(const InProcessRun& run, const std::set<Outcome>& outcomes, int error,
                         bool must_succeed, const std::string& point, bool writes = false) {
    const std::string copy_path = PathOf(kCopy);
    const bool copy_exists = FileExists(copy_path);
    const auto said = [&](const Outcome& outcome) {
      return run.standard_output == outcome.message &&
             run.standard_error ==
                 "tracestamp: " + outcome.name + ": " + outcome.lead + SystemText(error) + "\n";
    };
    if (must_succeed || run.exit_status == 0) {
      EXPECT_EQ(run.exit_status, 0) << point << ": " << run.standard_output;
      EXPECT_EQ(run.standard_output, "") << point;
      if (!writes || run.standard_error != clean_errors_.substr(0, run.standard_error.size())) {
        EXPECT_EQ(run.standard_error, clean_errors_) << point;
      }
      EXPECT_TRUE(FileHolds(copy_path, clean_copy_))
          << point << ": a copy of " << FileSizeOf(copy_path) << " bytes";
    } else {
      EXPECT_EQ(run.exit_status, 1) << point;
      EXPECT_TRUE(std::any_of(outcomes.begin(), outcomes.end(), said))
          << point << ": " << run.standard_output << run.standard_error;
      EXPECT_TRUE(!copy_exists || (older_copy_ && FileHolds(copy_path, kOlderCopy)))
          << point << ": a copy of " << FileSizeOf(copy_path) << " bytes is left";
    }
    EXPECT_TRUE(FileHolds(PathOf(kTrace), trace_)) << point;
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder_))) {
      const std::string name = Utf8Of(entry.path().filename());
      EXPECT_TRUE(name == kTrace || name == kCopy) << point << ": " << name;
      ++entries;
    }
    EXPECT_LE(entries, 2u) << point;
  }

  // Every point of every call, with a hard error, an interruption and, for
  // reads and writes, a short transfer, over an older copy and where there
  // is none. Prints how many points were tried and passed per call.
  void InjectEverywhere() {
    for (const bool older_copy : {true, false}) {
      older_copy_ = older_copy;
      std::printf("%s\n", older_copy ? "over an older copy:" : "where there is no copy:");
      InjectEverywhereOnce();
    }
    older_copy_ = true;
  }

  void InjectEverywhereOnce() {
    calls_.SetWithoutUnnamedFiles(without_unnamed_files_);
    clean_counts_.clear();
    CountCleanRun();
    const std::vector<CallCase> cases(std::begin(kCalls), std::end(kCalls));
    int all_points = 0;
    for (const CallCase& c : cases) {
      std::vector<FaultKind> kinds = {FaultKind::kError};
      if (c.interruptible) kinds.push_back(FaultKind::kInterrupted);
      if (c.transfers) kinds.push_back(FaultKind::kShort);
      const long count = CleanCount(c.call);
      int points = 0, passed = 0;
      for (long n = 1; n <= count; ++n) {
        for (const FaultKind kind : kinds) {
          const std::string point = std::string(c.call) + ":" + std::to_string(n) + ":" +
                                    (kind == FaultKind::kError         ? std::to_string(c.error)
                                     : kind == FaultKind::kInterrupted ? "interrupted"
                                                                       : "short");
          const int parts_before = RecordedFailures();
          ExpectPromiseKept(RunWithFaults({{c.call, n, kind, c.error}}), c.outcomes, c.error,
                            kind != FaultKind::kError, point,
                            std::string(c.call) == "write" || std::string(c.call) == "_write");
          ++points;
          if (RecordedFailures() == parts_before) ++passed;
        }
      }
      all_points += points;
      std::printf("%-28s %4ld calls in a clean run, %4d points, %4d passed\n", c.call, count,
                  points, passed);
    }
    std::printf("%d points in all\n", all_points);
  }

  static int RecordedFailures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  FaultyCalls calls_;
  std::string trace_;
  std::string clean_copy_;
  std::string clean_errors_;  // what a clean run tells (lines it leaves unstamped)
  std::vector<long> clean_counts_;
  bool without_unnamed_files_ = false;  // every new file has a name while it is written
  bool older_copy_ = true;              // an older copy is in place before each run
  const int64_t threshold_before_ = io_thread_threshold;
  bool had_zone_ = false;
  std::string zone_before_;
};

#ifndef _WIN32
// The machine's zone file, there but unreadable, ends the run before any
// trace is touched, saying why: stamping in UTC instead would be a guess.
TEST_F(FaultSweepTest, FailsBeforeAnyTraceWhenTheMachinesZoneCannotBeRead) {
  WriteTrace(1000);
  const std::string zone = PathOf("zone");
  WriteWholeFile(zone, "TZif");
  setenv("TZ", (":" + zone).c_str(), 1);
  const InProcessRun run = RunWithFaults({{"read", 1, FaultKind::kError, EIO}});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "tracestamp: " + zone + ": " + SystemText(EIO) + "\n");
  EXPECT_TRUE(FileHolds(PathOf("trace.log.txt"), kOlderCopy));
}
#endif

TEST_F(FaultSweepTest, KeepsThePromiseAtEveryPointOfASmallTraceOnOneThread) {
  WriteTrace(20 * 1000);
  InjectEverywhere();
}

// A trace of two dumps: its copy first written as if it were one, and the
// earlier dump then stamped anew over the copy's first bytes.
TEST_F(FaultSweepTest, KeepsThePromiseAtEveryPointOfATraceOfTwoDumps) {
  WriteTrace(20 * 1000, Before::kEarlierDump);
  InjectEverywhere();
}

// A trace whose clock restarts: the lines before the restart copied
// unstamped over the copy's first bytes, the rest stamped after them, and
// the copy cut where it ends.
TEST_F(FaultSweepTest, KeepsThePromiseAtEveryPointOfATraceThatRestarts) {
  WriteTrace(20 * 1000, Before::kRestart);
  InjectEverywhere();
}

// Where the system makes no file without a name: the new file has one of
// its own from the start, and is removed by it after every failure.
TEST_F(FaultSweepTest, KeepsThePromiseAtEveryPointWhereNewFilesHaveNames) {
  without_unnamed_files_ = true;
  WriteTrace(20 * 1000);
  InjectEverywhere();
}

// With the I/O thread from 1 MiB on: the same code as from 24 MiB, on a
// trace of a few blocks of the ring.
TEST_F(FaultSweepTest, KeepsThePromiseAtEveryPointOfATraceOnTwoThreads) {
  io_thread_threshold = kSmallIoThreadThreshold;
  WriteTrace(kSmallIoThreadThreshold + 3 * (256 << 10));
  InjectEverywhere();
}

// A second fault on the way out: the failure is still reported, and what
// is left is said too.
TEST_F(FaultSweepTest, NeverFailsSilentlyOnTheWayOut) {
  WriteTrace(20 * 1000);
  CountCleanRun();
  // New files with names, which the run must remove.
  calls_.SetWithoutUnnamedFiles(true);
  const std::string new_file = NewFileName();
  struct {
    std::vector<PlannedFault> faults;
    std::string standard_output;
    std::string messages_on_standard_error;  // before the reasons
    // The reasons: what each names, and the system's code it gives.
    std::vector<std::pair<std::string, int>> reasons;
    bool new_file_left;
  } cases[] = {
#ifdef _WIN32
      {{{"_write", 1, FaultKind::kError, ERROR_DISK_FULL},
        {"DeleteFileW", 1, FaultKind::kError, ERROR_ACCESS_DENIED}},
       kWriteFailed + kRemoveFailed,
       "",
       {{kCopy, ERROR_DISK_FULL}, {new_file, ERROR_ACCESS_DENIED}},
       true},
      // The message that standard output cannot take goes to standard error.
      {{{"_write", 1, FaultKind::kError, ERROR_DISK_FULL},
        {"_write", 2, FaultKind::kError, ERROR_GEN_FAILURE}},
       "",
       kWriteFailed,
       {{kCopy, ERROR_DISK_FULL}},
       false},
      // The rename refused (the mark for deletion is the first call).
      {{{"SetFileInformationByHandle", 2, FaultKind::kError, ERROR_ACCESS_DENIED},
        {"DeleteFileW", 1, FaultKind::kError, ERROR_ACCESS_DENIED}},
       kWriteFailed + kRemoveFailed,
       "",
       {{kCopy, ERROR_ACCESS_DENIED}, {new_file, ERROR_ACCESS_DENIED}},
       true},
#else
      {{{"write", 1, FaultKind::kError, ENOSPC}, {"unlinkat", 1, FaultKind::kError, EACCES}},
       kWriteFailed + kRemoveFailed,
       "",
       {{kCopy, ENOSPC}, {new_file, EACCES}},
       true},
      // The message that standard output cannot take goes to standard error.
      {{{"write", 1, FaultKind::kError, ENOSPC}, {"write", 2, FaultKind::kError, EIO}},
       "",
       kWriteFailed,
       {{kCopy, ENOSPC}},
       false},
      // A late failure, told by the copy's close, the first: the trace is closed last.
      {{{"close", 1, FaultKind::kError, EIO}, {"unlinkat", 1, FaultKind::kError, EROFS}},
       kWriteFailed + kRemoveFailed,
       "",
       {{kCopy, EIO}, {new_file, EROFS}},
       true},
      {{{"renameat", 1, FaultKind::kError, EXDEV}, {"unlinkat", 1, FaultKind::kError, EACCES}},
       kWriteFailed + kRemoveFailed,
       "",
       {{kCopy, EXDEV}, {new_file, EACCES}},
       true},
#endif
  };
  for (const auto& c : cases) {
    const std::string point = c.faults[0].call + " and " + c.faults[1].call;
    const InProcessRun run = RunWithFaults(c.faults);
    EXPECT_EQ(run.exit_status, 1) << point;
    EXPECT_EQ(run.standard_output, c.standard_output) << point;
    std::string reasons;
    for (const auto& [name, code] : c.reasons) {
      reasons += "tracestamp: " + name + ": " + SystemText(code) + "\n";
    }
    EXPECT_EQ(run.standard_error, c.messages_on_standard_error + reasons) << point;
    EXPECT_TRUE(FileHolds(PathOf(kCopy), kOlderCopy)) << point;
    EXPECT_EQ(FileExists(PathOf(new_file)), c.new_file_left) << point;
    fs::remove(PathFromUtf8(PathOf(new_file)));
    EXPECT_TRUE(FileHolds(PathOf("trace.log"), trace_)) << point;
  }
}

#ifdef TRACESTAMP_FAULT_LIBRARY
// The table holds every call the tool makes that the sweeps must reach: the
// executable, run with the library that counts the calls as the C library
// takes them (tests/support/fault_injection.cc), makes each as often as a run
// through the table, with new files unnamed and named, on one thread and
// on two.
TEST_F(FaultSweepTest, TheTableSeesEveryCallThatReachesTheSystem) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer's own fstat passes the library by; "
                  "the plain builds hold the table to every call";
#endif
#endif
  for (const bool two_threads : {false, true}) {
    for (const bool without_unnamed_files : {false, true}) {
      const std::string point = std::string(two_threads ? "two threads" : "one thread") +
                                (without_unnamed_files ? ", new files named" : "");
      io_thread_threshold = two_threads ? kSmallIoThreadThreshold : threshold_before_;
      const UsingToolExecutable build(two_threads ? TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE
                                                  : TRACESTAMP_EXECUTABLE);
      WriteTrace(two_threads ? kSmallIoThreadThreshold + 3 * (256 << 10) : 20 * 1000);
      calls_.SetWithoutUnnamedFiles(without_unnamed_files);
      clean_counts_.clear();
      CountCleanRun();
      PutOlderCopy();
      const std::string counts_path = folder_ + ".counts";
      const ToolRun run = RunTool({kSweptOption, "trace.log"}, folder_, [&] {
        setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
        setenv("TRACESTAMP_FAULT_COUNTS", counts_path.c_str(), 1);
        if (without_unnamed_files) setenv("TRACESTAMP_NO_TMPFILE", "1", 1);
      });
      EXPECT_EQ(run.exit_status, 0) << point;
      std::istringstream lines(ReadWholeFile(counts_path));
      fs::remove(counts_path);
      std::string call;
      long count;
      int calls = 0;
      while (lines >> call >> count) {
        EXPECT_EQ(CleanCount(call), count) << point << ": " << call;
        ++calls;
      }
      EXPECT_EQ(calls, static_cast<int>(SystemCallNames().size())) << point;
    }
  }
}
#endif

}  // namespace
