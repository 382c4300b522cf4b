// Running a program as a process of its own and measuring it: its wall,
// user and system time and peak memory, or under callgrind the
// instructions it takes; and the statistics the benchmark prints.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Measurement {
  double seconds;  // wall time
  double user_seconds;
  double system_seconds;
  long peak_resident_kib;
};

// Where a program's standard input comes from and its standard output
// goes: files, each empty for the benchmark's own (the output file is
// made anew); an output of kToPipe is a pipe that the benchmark reads to
// its end.
struct Redirection {
  std::string input;
  std::string output;
};
inline constexpr char kToPipe[] = "|";

// As `taskset -c 0` would; where the system cannot pin (macOS), the
// pinned rounds run free and say nothing of one processor.
bool PinToFirstProcessor();

// Runs `command` to its end, its streams as `redirection` says, and
// measures its times and peak memory; `pinned`, on the first processor
// alone. Exits when it fails.
Measurement Measure(const std::vector<std::string>& command, bool pinned,
                    const Redirection& redirection = {});

// The instructions `command` takes, counted by callgrind over all its
// threads, run once with its streams as `redirection` says; exits when it
// fails. `scratch` names a file of the benchmark's own for callgrind's log.
double CountInstructions(const std::vector<std::string>& command, const std::string& scratch,
                         const Redirection& redirection = {});

// A program the benchmark runs, and its runs' measurements.
struct Program {
  std::string label;
  std::vector<std::string> command;  // the whole of it
  Redirection redirection;
  std::vector<Measurement> runs;
};

// Every program `rounds` times, alternating, so that all see the same
// machine over the same time, each run after `before_each` (which clears
// what the run before left, say) and a sync, so that it starts with
// nothing left to write back. Each round starts with the next program, so
// that none is always the first run after the last round's: at 1 GB, where
// the kernel's time swings from run to run by up to a factor of two, a
// fixed order can load what comes with a place in the round onto one
// program. `pinned`: each on the first processor alone.
void RunRounds(std::vector<Program>* programs, int rounds, bool pinned,
               const std::function<void()>& before_each);

// The lines of the file at `path`: its LF bytes.
double CountLines(const std::string& path);

// The value below which a share `fraction` of `values` lies, interpolated.
double Quantile(std::vector<double> values, double fraction);

double Median(const std::vector<double>& values);
