// Runs held part-way by the fault library (fault_injection.cc): a call
// planned as "call:n:hold" says when it is reached, and is made once the
// test lets it go, so that a test acts between two of the tool's calls by
// the events themselves, never after a guessed time. Both go through a
// pipe and a socket the run inherits: it writes "CALL N" and a line end to
// the pipe when it is held, and reads a byte from the socket to go on. The test reads the
// first, which also ends when the run does, and writes to the second.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_files.h"

// One run's pipes, from before it is started to its end.
class HeldCalls {
 public:
  HeldCalls() {
    EXPECT_EQ(pipe2(said_, O_CLOEXEC), 0);
    // A socket, so that letting go a run that has ended meanwhile sends no
    // SIGPIPE to the test.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go_), 0);
  }
  HeldCalls(const HeldCalls&) = delete;
  HeldCalls& operator=(const HeldCalls&) = delete;
  ~HeldCalls() {
    for (const int end : {said_[0], said_[1], go_[0], go_[1]}) {
      if (end >= 0) close(end);
    }
  }

  // In the new process, before the tool starts there: hands it its ends
  // (TRACESTAMP_HOLD_PIPES="SAY GO"), kept open across the exec.
  void PassToRun() const {
    fcntl(said_[1], F_SETFD, 0);
    fcntl(go_[0], F_SETFD, 0);
    const std::string pipes = std::to_string(said_[1]) + " " + std::to_string(go_[0]);
    setenv("TRACESTAMP_HOLD_PIPES", pipes.c_str(), 1);
  }

  // In the test, once the run is started: the run's ends are its alone, so
  // that its end closes the pipe it says through.
  void Started() {
    close(said_[1]);
    close(go_[0]);
    said_[1] = go_[0] = -1;
  }

  // Waits until the run is held in its `n`-th `call`: true then; false when
  // it ends first. A run neither held nor ended within a minute, which
  // only a broken run takes however busy the machine, fails the test.
  bool IsHeldBeforeItEnds(const std::string& call, long n) {
    const std::string expected = call + " " + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd said = {said_[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&said, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << "the run was not held in " << expected << " within a minute";
        return false;
      }
      char byte;
      if (read(said_[0], &byte, 1) != 1) return false;  // the run has ended
      if (byte != '\n') {
        line += byte;
        continue;
      }
      EXPECT_EQ(line, expected) << "held elsewhere";
      return line == expected;
    }
  }

  // As IsHeldBeforeItEnds, and a failure of the test when the run ends first.
  bool WaitUntilHeld(const std::string& call, long n) {
    if (IsHeldBeforeItEnds(call, n)) return true;
    ADD_FAILURE() << "the run ended before it was held in " << call << " " << n;
    return false;
  }

  // Lets the run held in its `n`-th `call` go on; one that has ended (a
  // stop sent to it while it was held) needs nothing.
  void LetGo(const std::string&, long) { send(go_[1], "g", 1, MSG_NOSIGNAL); }

 private:
  int said_[2] = {-1, -1};  // the run says where it is held
  int go_[2] = {-1, -1};    // the test lets it go on (a socket pair)
};
