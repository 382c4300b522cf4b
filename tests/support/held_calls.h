// Runs held part-way by the fault library (fault_injection.cc): a call
// planned as "call:n:hold" says when it is reached, and is made once the
// test lets it go, so that a test acts between two of the tool's calls by
// the events themselves, never after a guessed time.
//
// A held run says "CALL N" and a line end on a socket it inherits
// (TRACESTAMP_HOLD_SAY); the test waits for that line, or for the socket's
// end, which is the run's. It goes on once the test makes DIR/go.CALL.N in
// its hold folder (TRACESTAMP_HOLD_FOLDER).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_files.h"

// Makes `folder` anew, empty, for a run to be held in
// (TRACESTAMP_HOLD_FOLDER): one that runs as another user, too.
inline void MakeHoldFolder(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
}

// Lets the run held in its `n`-th `call`, in `hold_folder`, go on.
inline void LetGo(const std::string& hold_folder, const std::string& call, long n) {
  WriteWholeFile(hold_folder + "/go." + call + "." + std::to_string(n), "");
}

// Where one run says which calls it is held in: made before the run is
// started, kept until it has ended.
class HeldCallReports {
 public:
  HeldCallReports() {
    // A socket, so that a run that says it is held after the test has
    // stopped listening is not ended by SIGPIPE.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
  }
  HeldCallReports(const HeldCallReports&) = delete;
  HeldCallReports& operator=(const HeldCallReports&) = delete;
  ~HeldCallReports() {
    for (const int end : ends_) {
      if (end >= 0) close(end);
    }
  }

  // In the new process, just before the tool starts there: hands it its
  // end, kept open across the start.
  void PassToRun() const {
    fcntl(ends_[1], F_SETFD, 0);
    setenv("TRACESTAMP_HOLD_SAY", std::to_string(ends_[1]).c_str(), 1);
  }

  // In the test, once the run is started: its end is the run's alone, so
  // that the run's end ends the socket.
  void Started() {
    close(ends_[1]);
    ends_[1] = -1;
  }

  // Waits until the run says it is held in its `n`-th `call`: true then;
  // false when it ends first. A run that does neither within a minute,
  // which only a broken run takes however busy the machine, fails the test.
  bool IsHeldBeforeItEnds(const std::string& call, long n) {
    const std::string expected = call + " " + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (std::string line;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd said = {ends_[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&said, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << "the run was neither held in " << expected << " nor ended within a minute";
        return false;
      }
      char byte;
      if (read(ends_[0], &byte, 1) != 1) return false;  // the run has ended
      if (byte != '\n') {
        line += byte;
      } else if (line == expected) {
        return true;
      } else {
        line.clear();  // held earlier, at a call let go already
      }
    }
  }

  // As IsHeldBeforeItEnds, and a failure of the test when the run ends first.
  bool WaitUntilHeld(const std::string& call, long n) {
    if (IsHeldBeforeItEnds(call, n)) return true;
    ADD_FAILURE() << "the run ended before it was held in " << call << " " << n;
    return false;
  }

 private:
  int ends_[2] = {-1, -1};  // the test's, and the run's
};
