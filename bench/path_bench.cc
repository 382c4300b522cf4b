/*
 * Writes scratch traces of each size, runs every tool over each path a trace can take, and prints
 * the cost against the same tool's plain file path. NameScratchFiles fills the shared names first,
 * as PathsOf copies them into the commands; the list of programs is then built once and reused
 * while the files behind the names are rewritten for each size. Figures come from RunRounds, or
 * from CountInstructions with --instructions. The rows find their baselines by position in the
 * list: each tool's usual path comes first in its group, and zlib's inflate comes last of all.
 */
#include "path_bench.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "measure.h"
#include "trace_generator.h"

namespace {

// Decimal, as the 1e6 in the printed gzip size is: 256 MB are 256,000,000 bytes.
constexpr uint64_t kMegabyte = 1000 * 1000;

// The benchmark's files, named after this process in the chosen folder,
// removed when it ends or is stopped.
struct ScratchFiles {
  std::string trace;      // the usual trace
  std::string two_dumps;  // the same with an earlier dump's anchor in the middle
  std::string restart;    // the same with the clock starting again in the middle
  std::string gzip;       // the usual trace packed as gzip -6
  std::string output;     // -o -'s standard output
};
ScratchFiles scratch;
// One entry for each of the five files and the three .txt copies that NameScratchFiles lists; a
// new scratch file needs a place here too.
char scratch_paths[8][4096];  // for the stop handler, which may not use std::string

// Runs inside the signal handler as well, so it may call only what is allowed there, such as
// unlink. Files not made yet just fail to unlink, which does no harm.
void RemoveScratchFiles() {
  for (const char* path : scratch_paths) {
    if (path[0] != '\0') unlink(path);
  }
}

void RemoveScratchFilesAndStop(int signal_number) {
  RemoveScratchFiles();
  // With the default action back, the raised signal ends the process as if it had never been
  // caught, and the parent sees which signal it was.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The copies the paths write, removed before each run: every run writes a
// fresh copy, as the usual trace's does.
void RemoveCopies() {
  // The usual path and the stdin path write the same .txt, so without this the later one would
  // meet the other's copy.
  for (const std::string& path : {scratch.trace, scratch.two_dumps, scratch.restart}) {
    std::filesystem::remove(path + ".txt");
  }
  std::filesystem::remove(scratch.output);
}

void NameScratchFiles(const std::string& folder) {
  const std::string base = folder + "/tracestamp-paths-" + std::to_string(getpid());
  scratch = {base + ".log", base + "-two.log", base + "-restart.log", base + ".log.gz",
             base + ".out"};
  const std::string all[] = {scratch.trace,
                             scratch.two_dumps,
                             scratch.restart,
                             scratch.gzip,
                             scratch.output,
                             scratch.trace + ".txt",
                             scratch.two_dumps + ".txt",
                             scratch.restart + ".txt"};
  for (size_t i = 0; i < std::size(all); ++i) {
    snprintf(scratch_paths[i], sizeof(scratch_paths[i]), "%s", all[i].c_str());
  }
  // Installed after the paths are filled in, so the handler finds complete names.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    signal(signal_number, RemoveScratchFilesAndStop);
}

// Each path of one build of the tool, the usual trace first.
std::vector<Program> PathsOf(const std::string& tool, const std::string& name) {
  const std::string lead = name.empty() ? "" : name + " ";
  // Two things here are relied on by RunPathBenchmark: the usual path stays first, and the gzip
  // file stays the last word of its command, by which that row is recognised. Each tool must give
  // the same number of paths.
  return {
      {lead + "file", {tool, scratch.trace}, {}, {}},
      {lead + "-o - > file", {tool, "-o", "-", scratch.trace}, {"", scratch.output}, {}},
      {lead + "-o - | pipe", {tool, "-o", "-", scratch.trace}, {"", kToPipe}, {}},
      {lead + "two dumps", {tool, scratch.two_dumps}, {}, {}},
      {lead + "restart", {tool, scratch.restart}, {}, {}},
      {lead + ".gz", {tool, scratch.gzip}, {}, {}},
      {lead + "stdin", {tool, "-", "-o", scratch.trace + ".txt"}, {scratch.trace, ""}, {}},
  };
}

std::vector<double> WallTimes(const Program& program) {
  std::vector<double> wall;
  for (const Measurement& run : program.runs) wall.push_back(run.seconds);
  return wall;
}

// Each round's time of `program` against that round's of `reference`: the
// ratios' median and spread say more than the medians' ratio, as both
// programs of a round met the same machine.
std::vector<double> RoundRatios(const Program& program, const Program& reference) {
  std::vector<double> ratios;
  // RunRounds adds one run per program and round, so equal indexes mean the same round. A round
  // that slows both from 1.2 s and 0.8 s to 2.4 s and 1.6 s still gives 1.5.
  for (size_t i = 0; i < program.runs.size(); ++i) {
    ratios.push_back(program.runs[i].seconds / reference.runs[i].seconds);
  }
  return ratios;
}

void PrintRatio(const char* against, const std::vector<double>& ratios) {
  // Fractions 0 and 1 are the least and the greatest ratio.
  printf("  x %s %.2f [%.2f-%.2f, %.2f-%.2f]", against, Median(ratios), Quantile(ratios, 0.25),
         Quantile(ratios, 0.75), Quantile(ratios, 0), Quantile(ratios, 1));
}

}  // namespace

int InflateAlone(const char* path) {
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 1;
  static unsigned char input[1 << 16];
  static unsigned char output[1 << 18];
  z_stream stream = {};
  // Adding 16 makes zlib expect a gzip header and trailer; MAX_WBITS allows the largest window.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return 1;
  int inflated = Z_OK;
  for (ssize_t count; (count = read(file, input, sizeof(input))) > 0;) {
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(count);
    // One block of input can unpack to more than `output` holds, so inflate is called until the
    // block is used up, each call overwriting the last one's output.
    while (stream.avail_in > 0) {
      stream.next_out = output;
      stream.avail_out = sizeof(output);
      inflated = inflate(&stream, Z_NO_FLUSH);
      // A member ended: the next begins right after it.
      if (inflated == Z_STREAM_END && inflateReset(&stream) != Z_OK) return 1;
      // Z_BUF_ERROR only says that a call could make no progress; other codes mean data that
      // cannot be unpacked, or a failure in zlib.
      if (inflated != Z_OK && inflated != Z_STREAM_END && inflated != Z_BUF_ERROR) return 1;
    }
  }
  inflateEnd(&stream);
  close(file);
  // `inflated` still holds the last call's answer, even after a reset. A file cut off inside a
  // member leaves Z_OK, and an empty one the initial Z_OK, so both return 1.
  return inflated == Z_STREAM_END ? 0 : 1;
}

// Returns 2 for wrong options, 1 when the traces cannot be written and 0 otherwise; a program that
// fails exits from within Measure.
int RunPathBenchmark(int argc, char** argv, const std::string& self) {
  bool instructions = false;
  int rounds = 15;
  std::vector<uint64_t> sizes;
  std::string folder = std::filesystem::temp_directory_path().string();
  std::vector<std::string> tools = {TRACESTAMP_EXECUTABLE};
  // argv[1] is --paths itself.
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--instructions") {
      instructions = true;
      continue;
    }
    if (i + 1 >= argc || (option != "--rounds" && option != "--sizes" && option != "--folder" &&
                          option != "--tool")) {
      fprintf(stderr,
              "tracestamp_bench: --paths takes --instructions, --rounds N, --sizes MB, "
              "--folder DIR and --tool PATH, not '%s'\n",
              argv[i]);
      return 2;
    }
    const char* const value = argv[++i];
    // atoi gives 0 for text that is no number; at least one round is needed, as Quantile cannot
    // take an empty list.
    if (option == "--rounds") rounds = std::max(1, atoi(value));
    if (option == "--sizes") sizes.push_back(strtoull(value, nullptr, 10));
    if (option == "--folder") folder = value;
    if (option == "--tool") tools.push_back(value);
  }
  // Programs run many times slower under callgrind, which the smaller default makes up for.
  if (sizes.empty()) sizes.push_back(instructions ? 32 : 256);
  NameScratchFiles(folder);
  std::vector<Program> programs;
  size_t paths_per_tool = 0;
  for (size_t i = 0; i < tools.size(); ++i) {
    const std::vector<Program> paths =
        PathsOf(tools[i], i == 0 ? "" : "other " + std::to_string(i));
    programs.insert(programs.end(), paths.begin(), paths.end());
    paths_per_tool = paths.size();
  }
  // Must stay last: back() below stands for it, and the checks of i + 1 keep it from being
  // compared with itself or with a tool's path.
  programs.push_back({"inflate", {self, "--inflate", scratch.gzip}, {}, {}});
  for (size_t i = 0; i < tools.size(); ++i) printf("tool %zu: %s\n", i, tools[i].c_str());
  int status = 0;
  for (const uint64_t size_mb : sizes) {
    const uint64_t size = size_mb * kMegabyte;
    // The gzip file is packed from the usual trace, so that one has to be written first.
    if (!WriteBenchmarkTrace(scratch.trace, size, false) ||
        !WriteBenchmarkTrace(scratch.two_dumps, size, false, TraceShape::kTwoDumps) ||
        !WriteBenchmarkTrace(scratch.restart, size, false, TraceShape::kRestart) ||
        !WriteGzipOf(scratch.trace, scratch.gzip)) {
      fprintf(stderr, "tracestamp_bench: cannot write the traces in %s\n", folder.c_str());
      status = 1;
      // Leaves the loop instead of returning, so that the cleanup at the end still runs.
      break;
    }
    // Every row is divided by the usual trace's line count, those of the other traces too.
    const double lines = CountLines(scratch.trace);
    printf("%llu MB LF, %.0f lines, gzip -6 %.1f MB\n", static_cast<unsigned long long>(size_mb),
           lines, static_cast<double>(std::filesystem::file_size(scratch.gzip)) / 1e6);
    if (instructions) {
      printf(
          "instructions per line of the trace, callgrind; x: against the usual trace's (and "
          ".gz against zlib's inflate alone)\n");
      std::vector<double> counted;
      for (const Program& program : programs) {
        RemoveCopies();
        counted.push_back(CountInstructions(program.command, scratch.trace, program.redirection));
      }
      // Printed only after all are counted, as the .gz rows need the last program's figure.
      for (size_t i = 0; i < programs.size(); ++i) {
        printf("  %-24s %8.1f", programs[i].label.c_str(), counted[i] / lines);
        if (i + 1 < programs.size()) {
          // The division rounds down to the start of the tool's group: with seven paths each,
          // program 9 is compared with 9 / 7 * 7 = 7, the second tool's usual path.
          printf("  x file %.2f", counted[i] / counted[i / paths_per_tool * paths_per_tool]);
        }
        if (programs[i].command.back() == scratch.gzip && i + 1 < programs.size()) {
          printf("  x inflate %.2f", counted[i] / counted.back());
        }
        printf("\n");
      }
      fflush(stdout);
      continue;
    }
    printf(
        "medians of %d alternating rounds, fresh copies, all processors; wall [p25-p75, "
        "least-most]; x: each round's time against that round's usual trace (and .gz against "
        "zlib's inflate alone), median [p25-p75, least-most]\n",
        rounds);
    // RunRounds clears the runs of the size before, so no figures mix between sizes. It changes
    // the programs in place and adds none.
    RunRounds(&programs, rounds, false, RemoveCopies);
    const Program& inflate = programs.back();
    for (size_t i = 0; i < programs.size(); ++i) {
      const Program& program = programs[i];
      const std::vector<double> wall = WallTimes(program);
      printf("  %-24s wall %.3f s [%.3f-%.3f, %.3f-%.3f]", program.label.c_str(), Median(wall),
             Quantile(wall, 0.25), Quantile(wall, 0.75), Quantile(wall, 0), Quantile(wall, 1));
      if (i + 1 < programs.size()) {
        PrintRatio("file", RoundRatios(program, programs[i / paths_per_tool * paths_per_tool]));
      }
      if (program.command.back() == scratch.gzip && i + 1 < programs.size()) {
        // Each tool's .gz row is set against the one inflate run of the same round.
        PrintRatio("inflate", RoundRatios(program, inflate));
      }
      printf("\n");
    }
    fflush(stdout);
  }
  RemoveCopies();
  RemoveScratchFiles();
  return status;
}
