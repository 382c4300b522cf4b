/*
 * Forks a command, waits for it and turns the wait's figures into a Measurement. The other runs
 * build on Measure: CountInstructions wraps the command in callgrind and reads the total from its
 * log, and RunRounds repeats Measure over a list of programs in a rotating order. A command that
 * fails ends the whole benchmark with exit status 1, so callers get only figures of runs that
 * succeeded. Quantile and Median sum up what the rounds collected.
 */
#include "measure.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Opens `path` as `flags` say onto the descriptor `stream`, in a child
// about to run a program.
bool Redirect(const char* path, int flags, int stream) {
  const int file = open(path, flags | O_CLOEXEC, 0666);
  // The descriptor that dup2 makes lacks O_CLOEXEC, so the stream outlives execv while `file`
  // itself is closed by it.
  return file >= 0 && dup2(file, stream) == stream;
}

}  // namespace

bool PinToFirstProcessor() {
#ifdef __linux__
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  // Process 0 means the caller. Measure calls this in the child after fork, and the mask lasts
  // through execv, so the program is pinned and the benchmark is not.
  return sched_setaffinity(0, sizeof(first), &first) == 0;
#else
  return true;
#endif
}

Measurement Measure(const std::vector<std::string>& command, bool pinned,
                    const Redirection& redirection) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Started before the pipe and the fork: the wall time includes making the process and loading
  // the program.
  const auto start = std::chrono::steady_clock::now();
  const bool to_pipe = redirection.output == kToPipe;
  int pipe_ends[2] = {-1, -1};
  if (to_pipe && pipe2(pipe_ends, O_CLOEXEC) != 0) {
    fprintf(stderr, "cannot make a pipe for %s\n", command[0].c_str());
    exit(1);
  }
  const pid_t child = fork();
  if (child == 0) {
    // 126 tells of a failed setup and 127 of a failed execv; the parent treats both as a failed
    // run. _exit leaves alone the stdio buffers copied from the parent, which exit would print a
    // second time.
    if (pinned && !PinToFirstProcessor()) _exit(126);
    if (!redirection.input.empty() && !Redirect(redirection.input.c_str(), O_RDONLY, 0)) _exit(126);
    if (to_pipe && dup2(pipe_ends[1], 1) != 1) _exit(126);
    if (!to_pipe && !redirection.output.empty() &&
        !Redirect(redirection.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1)) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (to_pipe) {
    // Read as a pager or grep would, to the end, and kept nowhere.
    close(pipe_ends[1]);
    static char block[1 << 16];
    // Read to the end before wait4, as a child facing a full pipe would block and never exit. The
    // end comes only once no write end is open, hence the parent closed its own first.
    while (read(pipe_ends[0], block, sizeof(block)) > 0) {
    }
    close(pipe_ends[0]);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives this child's own usage; getrusage for all children would add up the runs so far.
  wait4(child, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", command[0].c_str());
    exit(1);
  }
  const auto to_seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
#ifdef __APPLE__
  const long peak_kib = usage.ru_maxrss / 1024;  // given in bytes there
#else
  const long peak_kib = usage.ru_maxrss;
#endif
  return {elapsed.count(), to_seconds(usage.ru_utime), to_seconds(usage.ru_stime), peak_kib};
}

// Takes a copy, so sorting leaves the caller's order alone. `values` must hold at least one. For
// 1, 2, 3, 10 and fraction 0.25, `at` is 0.75, between the first two values, and the result is
// 1.75.
double Quantile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const double at = fraction * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(at);
  // At fraction 1 `below` is already the last index, and the one above it would lie outside.
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

double CountInstructions(const std::vector<std::string>& command, const std::string& scratch,
                         const Redirection& redirection) {
  const std::string log = scratch + ".callgrind";
  // execv searches no PATH, so env finds valgrind. The profile goes to /dev/null, since the log
  // alone carries the total.
  std::vector<std::string> counted = {"/usr/bin/env", "valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=/dev/null", "--log-file=" + log};
  counted.insert(counted.end(), command.begin(), command.end());
  Measure(counted, false, redirection);
  FILE* const file = fopen(log.c_str(), "r");
  char line[512];
  // Stays negative when the log is missing or has no total, which ends the benchmark below.
  double instructions = -1;
  while (file != nullptr && fgets(line, sizeof(line), file) != nullptr) {
    const char* const collected = strstr(line, "Collected : ");
    if (collected != nullptr) instructions = strtod(collected + strlen("Collected : "), nullptr);
  }
  if (file != nullptr) fclose(file);
  unlink(log.c_str());
  if (instructions < 0) {
    fprintf(stderr, "callgrind counted nothing for %s\n", command[0].c_str());
    exit(1);
  }
  return instructions;
}

// A file that cannot be opened counts 0, as an empty one does; a last line without LF is not
// counted.
double CountLines(const std::string& path) {
  FILE* const file = fopen(path.c_str(), "rb");
  char block[1 << 16];
  size_t count;
  double lines = 0;
  while (file != nullptr && (count = fread(block, 1, sizeof(block), file)) > 0) {
    lines += static_cast<double>(std::count(block, block + count, '\n'));
  }
  if (file != nullptr) fclose(file);
  return lines;
}

void RunRounds(std::vector<Program>* programs, int rounds, bool pinned,
               const std::function<void()>& before_each) {
  // Drops an earlier call's runs, so that runs[i] is round i for each program, as RoundRatios
  // needs.
  for (Program& program : *programs) program.runs.clear();
  const size_t count = programs->size();
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < count; ++turn) {
      // With three programs, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
      Program& program = (*programs)[(turn + static_cast<size_t>(round)) % count];
      before_each();
      sync();
      program.runs.push_back(Measure(program.command, pinned, program.redirection));
    }
  }
}
