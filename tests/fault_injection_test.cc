// Every system call the tool makes, made to fail at every point where a
// clean run makes it: the run ends with the whole copy and status 0, or with
// status 1, the right message, and the older copy as it was or no copy.
// Interruptions and short transfers must not fail the run at all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kOpenFailed = " Failed to open source file!\r\n";
const std::string kReadFailed = " Failed to read source file!\r\n";
const std::string kCreateFailed = " Failed to create destination file!\r\n";
const std::string kWriteFailed = " Failed to write destination file!\r\n";
const std::string kRemoveFailed = " Failed to remove incomplete destination file!\r\n";
const std::string kLockLeft = " Failed to remove destination lock file!\r\n";
const std::string kOlderCopy = "an older copy\n";

// Each call the tool makes, the hard error it is made to fail with, and the
// messages that may then be right. A hard error may also be harmless (the
// close of the source, a lock where locks are not supported).
struct CallCase {
  const char* call;
  const char* error;
  std::set<std::string> messages;
  bool interruptible;  // a signal can interrupt it before it has done anything
  bool transfers;      // moves bytes, so it can also move only part of them
};

const CallCase kCalls[] = {
    {"open", "EACCES", {kOpenFailed, kCreateFailed}, true, false},
    {"fcntl", "EMFILE", {kOpenFailed, kCreateFailed}, false, false},
    {"fstat", "EIO", {kOpenFailed, kReadFailed, kCreateFailed}, false, false},
    {"lseek", "EIO", {kReadFailed}, false, false},
    {"read", "EIO", {kReadFailed}, true, true},
    {"flock", "EIO", {kCreateFailed}, true, false},
    {"lstat", "EIO", {kCreateFailed}, false, false},
    {"stat", "EIO", {kCreateFailed}, false, false},
    {"ftruncate", "EIO", {kCreateFailed}, true, false},
    {"write", "ENOSPC", {kWriteFailed}, true, true},
    // Not made again when interrupted: on Linux the descriptor is gone.
    {"close", "EIO", {kWriteFailed}, false, false},
};

// Where the file system has no locks, the lock file's calls fail too: its
// writing and closing before the copy is opened, and its removal at the
// end, a failure of its own that leaves the whole copy.
const CallCase kLockFileCalls[] = {
    {"write", "ENOSPC", {kWriteFailed, kCreateFailed}, true, true},
    {"close", "EIO", {kWriteFailed, kCreateFailed}, false, false},
    {"lstat", "EIO", {kCreateFailed, kLockLeft}, false, false},
    {"unlink", "EACCES", {kLockLeft}, false, false},
};

// Whether the file at `path` holds exactly `bytes`. Read a block at a time
// into one buffer: the large test compares tens of megabytes hundreds of
// times, and reading them whole each time spent most of its time on fresh
// memory.
bool FileHolds(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  static char block[1 << 20];
  size_t at = 0;
  while (in.read(block, sizeof(block)) || in.gcount() > 0) {
    const size_t count = static_cast<size_t>(in.gcount());
    if (at + count > bytes.size() || bytes.compare(at, count, block, count) != 0) return false;
    at += count;
  }
  return in.eof() && at == bytes.size();
}

class FaultInjectionTest : public ScratchFolderTest {
 protected:
  // A trace of about `size` bytes whose copy needs many reads and writes.
  void WriteTrace(size_t size) {
    std::string trace;
    for (int i = 0; trace.size() < size; ++i) {
      trace += " " + std::to_string(i / 60000) + ":" + std::to_string(i / 1000 % 60 + 10) + "." +
               std::to_string(i % 1000 + 100) + " rx: frame " + std::to_string(i) + "\n";
    }
    trace_ = trace + "Host trace dump timestamp is 7/22 19:16:16.500\n";
    WriteWholeFile(PathOf("trace.log"), trace_);
  }

  // Runs the tool under the fault library with `faults`; standard error goes
  // to a file of its own, read into `error_output`.
  ToolRun RunWithFaults(const std::string& faults, const std::string& counts_path = "",
                        std::string* error_output = nullptr) {
    // Removed first rather than emptied: ext4 writes a file that was emptied
    // and written again back to disk when it is closed, which would make
    // each of the hundreds of runs wait for the disk.
    fs::remove(PathOf("trace.log.txt"));
    WriteWholeFile(PathOf("trace.log.txt"), kOlderCopy);
    const std::string error_path = folder_ + ".stderr";
    const StartedTool tool =
        StartTool({"trace.log"}, folder_, false, error_path, [&] {
          setenv("LD_PRELOAD", TRACESTAMP_FAULT_LIBRARY, 1);
          setenv("TRACESTAMP_FAULTS", faults.c_str(), 1);
          if (without_locks_) setenv("TRACESTAMP_NO_FLOCK", "1", 1);
          if (!counts_path.empty()) setenv("TRACESTAMP_FAULT_COUNTS", counts_path.c_str(), 1);
        });
    const ToolRun run = FinishTool(tool);
    if (error_output != nullptr) *error_output = ReadWholeFile(error_path);
    fs::remove(error_path);
    return run;
  }

  // How often a clean run makes each call, and its copy.
  std::map<std::string, long> CountCleanRun() {
    const std::string counts_path = folder_ + ".counts";
    const ToolRun run = RunWithFaults("", counts_path);
    EXPECT_EQ(run.exit_status, 0);
    clean_copy_ = ReadWholeFile(PathOf("trace.log.txt"));
    EXPECT_GT(clean_copy_.size(), trace_.size());
    std::map<std::string, long> counts;
    std::istringstream lines(ReadWholeFile(counts_path));
    std::string call;
    long count;
    while (lines >> call >> count) counts[call] = count;
    fs::remove(counts_path);
    return counts;
  }

  // The one promise, after any run: whole copy and 0, or a message, 1, and
  // the older copy or none; the source unchanged, nothing else in the folder.
  void ExpectPromiseKept(const ToolRun& run, const std::set<std::string>& messages,
                         bool must_succeed, const std::string& point) {
    const std::string copy_path = PathOf("trace.log.txt");
    const bool copy_exists = FileExists(copy_path);
    const std::string lock_path = copy_path + ".lock";
    if (run.standard_output == kLockLeft) {
      // The copy is whole; only its lock file stayed, and the run said so.
      EXPECT_EQ(run.exit_status, 1) << point;
      EXPECT_TRUE(FileHolds(copy_path, clean_copy_)) << point;
      EXPECT_TRUE(FileExists(lock_path)) << point;
      fs::remove(lock_path);
    } else if (must_succeed || run.exit_status == 0) {
      EXPECT_EQ(run.exit_status, 0) << point << ": " << run.standard_output;
      EXPECT_EQ(run.standard_output, "") << point;
      EXPECT_TRUE(FileHolds(copy_path, clean_copy_))
          << point << ": a copy of " << FileSizeOf(copy_path) << " bytes";
    } else {
      EXPECT_EQ(run.exit_status, 1) << point;
      EXPECT_EQ(messages.count(run.standard_output), 1u) << point << ": " << run.standard_output;
      EXPECT_TRUE(!copy_exists || FileHolds(copy_path, kOlderCopy))
          << point << ": a copy of " << FileSizeOf(copy_path) << " bytes is left";
    }
    EXPECT_TRUE(FileHolds(PathOf("trace.log"), trace_)) << point;
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "trace.log" || name == "trace.log.txt") << point << ": " << name;
      ++entries;
    }
    EXPECT_LE(entries, 2u) << point;
  }

  // Every point of every call, with a hard error, an interruption and, for
  // reads and writes, a short transfer. Gives how many points were tried
  // and passed per call.
  void InjectEverywhere() {
    const std::map<std::string, long> counts = CountCleanRun();
    std::vector<CallCase> calls(std::begin(kCalls), std::end(kCalls));
    if (without_locks_) {
      for (const CallCase& lock_case : kLockFileCalls) {
        const auto same = std::find_if(calls.begin(), calls.end(), [&](const CallCase& c) {
          return strcmp(c.call, lock_case.call) == 0;
        });
        if (same != calls.end()) {
          *same = lock_case;
        } else {
          calls.push_back(lock_case);
        }
      }
    }
    for (const CallCase& c : calls) {
      const auto found = counts.find(c.call);
      ASSERT_NE(found, counts.end()) << c.call;
      std::vector<std::string> kinds = {c.error};
      if (c.interruptible) kinds.push_back("EINTR");
      if (c.transfers) kinds.push_back("short");
      int points = 0, passed = 0;
      for (long n = 1; n <= found->second; ++n) {
        for (const std::string& kind : kinds) {
          const std::string fault = std::string(c.call) + ":" + std::to_string(n) + ":" + kind;
          const int parts_before = RecordedFailures();
          ExpectPromiseKept(RunWithFaults(fault), c.messages, kind != c.error, fault);
          ++points;
          if (RecordedFailures() == parts_before) ++passed;
        }
      }
      std::printf("%-10s %4ld calls in a clean run, %4d points, %4d passed\n", c.call,
                  found->second, points, passed);
    }
  }

  static int RecordedFailures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  std::string trace_;
  std::string clean_copy_;
  bool without_locks_ = false;  // every flock fails, as where there are no locks
};

TEST_F(FaultInjectionTest, KeepsThePromiseAtEveryPointOfASmallTraceOnOneThread) {
  WriteTrace(20 * 1000);
  InjectEverywhere();
}

// Where the file system has no locks: the lock file's calls fail at every
// point too, and it is gone after every run but one that says it stayed.
TEST_F(FaultInjectionTest, KeepsThePromiseAtEveryPointWithALockFile) {
  without_locks_ = true;
  WriteTrace(20 * 1000);
  InjectEverywhere();
}

// With the tool's build whose I/O thread starts from 1 MiB: the same
// code as from 24 MiB, on a trace of a few blocks of the ring.
TEST_F(FaultInjectionTest, KeepsThePromiseAtEveryPointOfATraceOnTwoThreads) {
#ifdef TRACESTAMP_EMULATOR
  GTEST_SKIP() << "its hundreds of runs take too long under an emulator; "
                  "the same code runs them natively";
#endif
  const UsingToolExecutable small_threshold(TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE);
  WriteTrace(kSmallIoThreadThreshold + 3 * (256 << 10));
  InjectEverywhere();
}

// A second fault on the way out: the failure is still reported, and what
// is left is said too.
TEST_F(FaultInjectionTest, NeverFailsSilentlyOnTheWayOut) {
  WriteTrace(20 * 1000);
  CountCleanRun();
  struct {
    const char* faults;
    std::string standard_output;
    std::string standard_error;
    bool empty_copy_left;
  } cases[] = {
      {"write:1:ENOSPC,unlink:1:EACCES", kWriteFailed + kRemoveFailed,
       "tracestamp: trace.log.txt: " + std::string(strerror(ENOSPC)) +
           "\ntracestamp: trace.log.txt: " + strerror(EACCES) + "\n",
       true},
      // Emptied or not, a copy whose name is removed is gone.
      {"write:1:ENOSPC,ftruncate:2:EIO", kWriteFailed,
       "tracestamp: trace.log.txt: " + std::string(strerror(ENOSPC)) + "\n", false},
      // The message that standard output cannot take goes to standard error.
      {"write:1:ENOSPC,write:2:EIO", "",
       kWriteFailed + "tracestamp: trace.log.txt: " + strerror(ENOSPC) + "\n", false},
      // A late failure, told by the copy's close, the first: the trace is closed last.
      {"close:1:EIO,unlink:1:EROFS", kWriteFailed + kRemoveFailed,
       "tracestamp: trace.log.txt: " + std::string(strerror(EIO)) +
           "\ntracestamp: trace.log.txt: " + strerror(EROFS) + "\n",
       true},
  };
  for (const auto& c : cases) {
    std::string error_output;
    const ToolRun run = RunWithFaults(c.faults, "", &error_output);
    EXPECT_EQ(run.exit_status, 1) << c.faults;
    EXPECT_EQ(run.standard_output, c.standard_output) << c.faults;
    EXPECT_EQ(error_output, c.standard_error) << c.faults;
    bool copy_exists;
    const std::string copy = ReadWholeFile(PathOf("trace.log.txt"), &copy_exists);
    EXPECT_EQ(copy_exists, c.empty_copy_left) << c.faults;
    EXPECT_EQ(copy, "") << c.faults;
    EXPECT_TRUE(ReadWholeFile(PathOf("trace.log")) == trace_) << c.faults;
  }
}

}  // namespace
