// Measures the tool against the floor for its job: a plain copy of the same
// file that turns each LF into CR LF, with the same reads, writes and blocks.
// Usage: see kUsage below.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "file_io.h"
#include "measure.h"
#include "path_bench.h"
#include "stamp.h"
#include "text_stream.h"
#include "trace_generator.h"
#include "zone_data.h"

namespace {

constexpr uint64_t kMegabyte = 1000 * 1000;

// Makes `path`, or empties it, for writing: a plain copy's output, with
// none of the tool's care for an older copy. False when it cannot.
bool CreateForWriting(const std::string& path, int* file) {
  *file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return *file >= 0;
}

// The output of a plain copy: blocks written where they are filled, or, on
// two threads, a ring of four that a second thread writes out in order
// while the next is filled.
struct CopyRing {
  static constexpr int kBlocks = 4;
  static constexpr size_t kCapacity = kWriteBlockSize + 2 * kReadBlockSize;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  int file = -1;
  int filling = 0;  // the block being filled
  int queued = 0;   // blocks handed over and not yet written
  bool finishing = false;
  bool failed = false;
  size_t lengths[kBlocks] = {};
  char blocks[kBlocks][kCapacity];
};

void* WriteRingBlocks(void* argument) {
  CopyRing& ring = *static_cast<CopyRing*>(argument);
  pthread_mutex_lock(&ring.mutex);
  for (int next = 0;; next = (next + 1) % CopyRing::kBlocks) {
    while (ring.queued == 0 && !ring.finishing) pthread_cond_wait(&ring.changed, &ring.mutex);
    if (ring.queued == 0) break;
    pthread_mutex_unlock(&ring.mutex);
    const SystemError error = WriteFileBytes(ring.file, ring.blocks[next], ring.lengths[next]);
    pthread_mutex_lock(&ring.mutex);
    ring.failed |= Failed(error);
    --ring.queued;
    pthread_cond_broadcast(&ring.changed);
  }
  pthread_mutex_unlock(&ring.mutex);
  return nullptr;
}

// Hands the filled block to the writer thread and gives the next one to
// fill, once it is free.
char* HandOver(CopyRing* ring, size_t length) {
  pthread_mutex_lock(&ring->mutex);
  ring->lengths[ring->filling] = length;
  ++ring->queued;
  pthread_cond_broadcast(&ring->changed);
  while (ring->queued == CopyRing::kBlocks) pthread_cond_wait(&ring->changed, &ring->mutex);
  ring->filling = (ring->filling + 1) % CopyRing::kBlocks;
  pthread_mutex_unlock(&ring->mutex);
  return ring->blocks[ring->filling];
}

// Copies FILE to FILE.txt, each LF turned into CR LF, with the tool's reads
// and blocks and memchr and memcpy, and no stamping: the floor for the job,
// on one thread or, with `two_threads`, with its writes on a second.
int CopyWithLineEnds(const char* path, bool two_threads) {
  int source;
  if (OpenSourceFile(path, &source).status != SourceStatus::kOpened) return 1;
  const std::string destination_path = std::string(path) + ".txt";
  int destination;
  if (!CreateForWriting(destination_path, &destination)) return 1;
  static char block[kReadBlockSize];
  static CopyRing ring;
  ring.file = destination;
  pthread_t writer;
  if (two_threads && pthread_create(&writer, nullptr, WriteRingBlocks, &ring) != 0) return 1;
  char* output = ring.blocks[0];
  size_t used = 0;
  bool ok = true;
  size_t count = 0;
  SystemError read_error = kSucceeded;
  while (ok && !Failed(read_error = ReadFileBytes(source, block, sizeof(block), &count)) &&
         count > 0) {
    const char* from = block;
    const char* const end = block + count;
    while (const void* found = memchr(from, '\n', static_cast<size_t>(end - from))) {
      const char* lf = static_cast<const char*>(found);
      memcpy(output + used, from, static_cast<size_t>(lf - from));
      used += static_cast<size_t>(lf - from);
      output[used++] = '\r';
      output[used++] = '\n';
      from = lf + 1;
    }
    memcpy(output + used, from, static_cast<size_t>(end - from));
    used += static_cast<size_t>(end - from);
    if (used >= kWriteBlockSize) {
      if (two_threads) {
        output = HandOver(&ring, used);
      } else {
        ok = !Failed(WriteFileBytes(destination, output, used));
      }
      used = 0;
    }
  }
  if (two_threads) {
    HandOver(&ring, used);
    pthread_mutex_lock(&ring.mutex);
    ring.finishing = true;
    pthread_cond_broadcast(&ring.changed);
    pthread_mutex_unlock(&ring.mutex);
    pthread_join(writer, nullptr);
    ok = ok && !ring.failed;
  } else {
    ok = ok && !Failed(WriteFileBytes(destination, output, used));
  }
  ok = ok && !Failed(read_error) && !Failed(CloseFile(destination));
  IgnoreFailure(CloseFile(source));
  return ok ? 0 : 1;
}

// The ways of finding lines, by the names the benchmark gives them.
struct NamedLineScan {
  const char* name;
  LineScan scan;
};
constexpr NamedLineScan kLineScanNames[] = {{"piece", LineScan::kPieceByPiece},
                                            {"portable", LineScan::kPortable},
                                            {"sse2", LineScan::kSse2},
                                            {"avx2", LineScan::kAvx2},
                                            {"neon", LineScan::kNeon}};

const char* NameOf(LineScan scan) {
  for (const NamedLineScan& named : kLineScanNames) {
    if (named.scan == scan) return named.name;
  }
  return "?";
}

// The tool's options for each stamp format, as the benchmark names them.
struct NamedFormat {
  const char* option;
  StampFormat format;
};
constexpr NamedFormat kFormats[] = {{"", StampFormat::kTime},
                                    {"--date", StampFormat::kDated},
                                    {"--utc", StampFormat::kIsoUtc},
                                    {"--iso", StampFormat::kIso}};

// Stamps FILE to FILE.txt in this process, through the tool's own stamping
// pass with the way of finding lines named `scan_name` and the format of
// the option `format_option`, on one thread: the stamping alone, for
// --instructions to count with each way this processor offers. The trace's
// zero is a fixed moment, in the local zone.
int StampInProcess(const char* scan_name, const char* format_option, const char* path) {
  const NamedLineScan* scan = nullptr;
  for (const NamedLineScan& named : kLineScanNames) {
    if (strcmp(named.name, scan_name) == 0) scan = &named;
  }
  const NamedFormat* format = nullptr;
  for (const NamedFormat& named : kFormats) {
    if (strcmp(named.option, format_option) == 0) format = &named;
  }
  const LineScans available = AvailableLineScans();
  if (scan == nullptr || format == nullptr ||
      std::find(available.scans, available.scans + available.count, scan->scan) ==
          available.scans + available.count) {
    return 2;
  }
  int source, destination;
  if (OpenSourceFile(path, &source).status != SourceStatus::kOpened) return 1;
  if (!CreateForWriting(std::string(path) + ".txt", &destination)) return 1;
  static TextReader reader;
  static TextWriter writer;
  InitTextReader(&reader, FileSource(source));
  InitTextWriter(&writer, FileSink(destination));
  // 2026-07-22 18:15:01.000 UTC, in ticks since 1601.
  constexpr uint64_t kZero = (uint64_t{20656} * 86400 + 65701) * kTicksPerSecond;
  // The machine's zone, as the tool takes it without --tz.
  static TimeZone zone;
  static LocalZoneLoading loading;
  LoadLocalZone(&zone, &loading);
  StampTrace(&reader, &writer, kZero, format->format, zone, -1, nullptr, scan->scan);
  const bool ok = !Failed(reader.error) && !Failed(FinishWriting(&reader, &writer)) &&
                  !Failed(CloseFile(destination));
  IgnoreFailure(CloseFile(source));
  return ok ? 0 : 1;
}

constexpr char kUsage[] =
    "Usage: tracestamp_bench [--rounds N] [--sets N] [--sizes MB,MB,...] [--folder DIR]\n"
    "                        [--tool PATH]... [--instructions]\n"
    "       tracestamp_bench --generate FILE MB lf|crlf\n"
    "       tracestamp_bench --copy FILE | --two-thread-copy FILE\n"
    "       tracestamp_bench --stamp SCAN [--date|--utc|--iso] FILE\n"
    "       tracestamp_bench --paths [--instructions] [--rounds N] [--sizes MB]...\n"
    "                        [--folder DIR] [--tool PATH]...\n"
    "       tracestamp_bench --inflate FILE.gz\n"
    "\n"
    "Times this build's tracestamp, with and without --date, each other build\n"
    "given with --tool, a plain copy that only turns LF into CR LF with the\n"
    "same reads, writes and blocks, and the same copy with its writes on a\n"
    "second thread (the most two processors can do for this conversion), as\n"
    "processes of their own in alternating rounds (default 15), in each of N\n"
    "sets (default 1), on generated traces of each size (default 1,256,1024\n"
    "MB), LF and CR LF, free to use every processor and pinned to the first;\n"
    "each run both on a fresh destination and over the copy the run before it\n"
    "left, after a sync. Prints for each program the median, quartiles, least\n"
    "and most of the wall time, the medians of user and system time, its\n"
    "median against the copy's, and its peak resident memory. The scratch\n"
    "trace and copy, named after this process, are made in DIR (the temporary\n"
    "folder) and removed, also when the benchmark is stopped.\n"
    "\n"
    "With --instructions, each program instead runs once under valgrind's\n"
    "callgrind on each trace (default 32 MB) and the instructions it took per\n"
    "line of the trace are printed: a figure that the machine's swings do not\n"
    "move (both threads' where a program uses two; a --tool built with\n"
    "-DTRACESTAMP_IO_THREAD=OFF runs on one): the tool in each format, the\n"
    "stamping pass alone with each way of finding lines this processor offers\n"
    "(--stamp), and the copies.\n"
    "\n"
    "--paths measures every way a trace comes in and its copy goes out against\n"
    "the usual one, a trace by its name into a file: -o - (standard output a\n"
    "file, and a pipe the benchmark reads to its end), the same trace with an\n"
    "earlier dump's anchor in the middle, with its clock restarting in the\n"
    "middle, packed as gzip -6, and on standard input; and zlib's inflate of\n"
    "the gzip trace alone (--inflate). In alternating rounds (default 15) on\n"
    "a 256 MB trace it prints each one's wall time and each round's time\n"
    "against that round's usual trace; with --instructions, on a 32 MB\n"
    "trace, the instructions a line under callgrind. Each --tool adds\n"
    "another build's paths to the same rounds.\n"
    "\n"
    "--generate writes one benchmark trace; --copy and --two-thread-copy are\n"
    "the plain copies, to FILE.txt; --stamp stamps FILE to FILE.txt in this\n"
    "process, on one thread, finding lines with SCAN (piece, portable, sse2,\n"
    "avx2, neon).\n";

// "1,256,1024" as sizes in MB; exits on anything else.
std::vector<uint64_t> ParseSizes(const char* text) {
  std::vector<uint64_t> sizes;
  for (const char* p = text; *p != '\0';) {
    char* end;
    const uint64_t size = strtoull(p, &end, 10);
    if (end == p || size == 0 || (*end != ',' && *end != '\0')) {
      fprintf(stderr, "--sizes takes sizes in MB, such as 1,256,1024\n");
      exit(2);
    }
    sizes.push_back(size);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

// The scratch trace and its copy, removed when the benchmark is stopped.
char scratch_trace[4096];
char scratch_copy[4096];

void RemoveScratchFilesAndStop(int signal_number) {
  unlink(scratch_copy);
  unlink(scratch_trace);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// One table row per program for one trace, processor set and destination.
void PrintRows(const std::vector<Program>& programs, double bytes) {
  std::vector<double> copy_wall;
  for (const Measurement& run : programs.back().runs) copy_wall.push_back(run.seconds);
  for (const Program& program : programs) {
    std::vector<double> wall, user, system;
    long peak_kib = 0;
    for (const Measurement& run : program.runs) {
      wall.push_back(run.seconds);
      user.push_back(run.user_seconds);
      system.push_back(run.system_seconds);
      peak_kib = std::max(peak_kib, run.peak_resident_kib);
    }
    printf(
        "    %-8s %7.0f MB/s  wall %.3f s [%.3f-%.3f, %.3f-%.3f]  user %.3f  sys %.3f  "
        "x copy %.2f  RSS %.1f MiB\n",
        program.label.c_str(), bytes / Median(wall) / 1e6, Median(wall), Quantile(wall, 0.25),
        Quantile(wall, 0.75), Quantile(wall, 0), Quantile(wall, 1), Median(user), Median(system),
        Median(wall) / Median(copy_wall), peak_kib / 1024.0);
  }
}

[[noreturn]] void RefuseUsage(const char* what, const char* argument) {
  fprintf(stderr, "tracestamp_bench: %s '%s'; see --help\n", what, argument);
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--copy") == 0) return CopyWithLineEnds(argv[2], false);
  if (argc == 3 && strcmp(argv[1], "--two-thread-copy") == 0)
    return CopyWithLineEnds(argv[2], true);
  if (argc >= 4 && argc <= 5 && strcmp(argv[1], "--stamp") == 0) {
    return StampInProcess(argv[2], argc == 5 ? argv[3] : "", argv[argc - 1]);
  }
  if (argc >= 2 && strcmp(argv[1], "--generate") == 0) {
    if (argc != 5) RefuseUsage("--generate takes FILE MB lf|crlf, not", argv[argc - 1]);
    if (strcmp(argv[4], "lf") != 0 && strcmp(argv[4], "crlf") != 0) {
      RefuseUsage("line ends are lf or crlf, not", argv[4]);
    }
    const bool crlf = strcmp(argv[4], "crlf") == 0;
    return WriteBenchmarkTrace(argv[2], strtoull(argv[3], nullptr, 10) * kMegabyte, crlf) ? 0 : 1;
  }
  // This program, to run as the copy: where Linux says it is, or elsewhere
  // the path it was started by.
  std::error_code no_procfs;
  std::string self = std::filesystem::canonical("/proc/self/exe", no_procfs).string();
  if (no_procfs) self = std::filesystem::canonical(argv[0]).string();
  if (argc == 3 && strcmp(argv[1], "--inflate") == 0) return InflateAlone(argv[2]);
  if (argc >= 2 && strcmp(argv[1], "--paths") == 0) return RunPathBenchmark(argc, argv, self);
  int rounds = 15;
  int sets = 1;
  // A flag among options that take values: taken out before they are read.
  bool instructions = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--instructions") != 0) continue;
    instructions = true;
    for (int j = i; j + 1 <= argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  std::vector<uint64_t> sizes =
      instructions ? std::vector<uint64_t>{32} : std::vector<uint64_t>{1, 256, 1024};
  std::string folder = std::filesystem::temp_directory_path().string();
  // With --date every timed line gets eleven bytes more: the copy is a
  // fifth larger again, and the run should take little longer.
  std::vector<Program> programs = {{"tool", {TRACESTAMP_EXECUTABLE}, {}, {}},
                                   {"--date", {TRACESTAMP_EXECUTABLE, "--date"}, {}, {}}};
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "--rounds" && option != "--sets" && option != "--sizes" && option != "--folder" &&
        option != "--tool") {
      RefuseUsage("unknown option", argv[i]);
    }
    if (i + 1 >= argc) RefuseUsage("a value is missing after", argv[i]);
    const char* const value = argv[i + 1];
    if (option == "--rounds") rounds = std::max(1, atoi(value));
    if (option == "--sets") sets = std::max(1, atoi(value));
    if (option == "--sizes") sizes = ParseSizes(value);
    if (option == "--folder") folder = value;
    if (option == "--tool") {
      programs.push_back({"other " + std::to_string(programs.size()), {value}, {}, {}});
    }
  }
  if (instructions) {
    // Every format of the tool, and the stamping pass alone with each way of
    // finding lines this build and processor offer, in each format.
    programs.push_back({"--utc", {TRACESTAMP_EXECUTABLE, "--utc"}, {}, {}});
    programs.push_back({"--iso", {TRACESTAMP_EXECUTABLE, "--iso"}, {}, {}});
    const LineScans available = AvailableLineScans();
    for (int i = 1; i < available.count; ++i) {
      for (const NamedFormat& format : kFormats) {
        const std::string name = NameOf(available.scans[i]);
        Program stamp = {name + " " + format.option, {self, "--stamp", name}, {}, {}};
        if (format.option[0] != '\0') stamp.command.push_back(format.option);
        programs.push_back(stamp);
      }
    }
  }
  programs.push_back({"2t copy", {self, "--two-thread-copy"}, {}, {}});
  // Last: every row's ratio is against it.
  programs.push_back({"copy", {self, "--copy"}, {}, {}});
  for (const Program& program : programs) {
    printf("%-8s %s\n", program.label.c_str(), program.command[0].c_str());
  }

  snprintf(scratch_trace, sizeof(scratch_trace), "%s/tracestamp-bench-%d.log", folder.c_str(),
           static_cast<int>(getpid()));
  snprintf(scratch_copy, sizeof(scratch_copy), "%s.txt", scratch_trace);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    signal(signal_number, RemoveScratchFilesAndStop);
  const std::string trace = scratch_trace;
  for (Program& program : programs) program.command.push_back(trace);

  if (instructions) {
    // What a run costs before and after its lines (starting, the anchor
    // search, ending): counted on a trace of two lines, and taken away in
    // the second column, which so tells the lines' own cost.
    printf("instructions per line of the trace, callgrind: all; less a two-line run's\n");
    for (uint64_t size_mb : sizes) {
      for (const bool crlf : {false, true}) {
        if (!WriteBenchmarkTrace(trace, 0, crlf)) return 1;
        std::vector<double> fixed;
        for (const Program& program : programs) {
          fixed.push_back(CountInstructions(program.command, trace));
        }
        if (!WriteBenchmarkTrace(trace, size_mb * kMegabyte, crlf)) return 1;
        const double lines = CountLines(trace);
        printf("%llu MB %s, %.0f lines\n", static_cast<unsigned long long>(size_mb),
               crlf ? "CR LF" : "LF", lines);
        for (size_t i = 0; i < programs.size(); ++i) {
          const double all = CountInstructions(programs[i].command, trace);
          printf("  %-16s %8.1f %8.1f\n", programs[i].label.c_str(), all / lines,
                 (all - fixed[i]) / (lines - 2));
          fflush(stdout);
        }
      }
    }
    unlink(scratch_copy);
    unlink(scratch_trace);
    return 0;
  }
  printf(
      "medians of %d alternating rounds; wall [p25-p75, least-most]; x copy: the medians' ratio\n",
      rounds);
  for (uint64_t size_mb : sizes) {
    for (const bool crlf : {false, true}) {
      if (!WriteBenchmarkTrace(trace, size_mb * kMegabyte, crlf)) {
        fprintf(stderr, "cannot write %s\n", trace.c_str());
        return 1;
      }
      const double bytes = static_cast<double>(std::filesystem::file_size(trace));
      // Every program on every core the machine has, then on the first alone.
      for (const bool pinned : {false, true}) {
        for (const bool overwrite : {false, true}) {
          // Sets one after another, each printed: a machine whose speed
          // swings shows it in a set of its own.
          for (int set = 1; set <= sets; ++set) {
            printf("%llu MB %s, %s, %s, set %d of %d\n", static_cast<unsigned long long>(size_mb),
                   crlf ? "CR LF" : "LF", pinned ? "pinned to one processor" : "all processors",
                   overwrite ? "over an existing copy" : "fresh destination", set, sets);
            // Fresh: each writes a new file. Over a copy: each replaces the
            // copy the run before it left, as a user who stamps a trace again does.
            RunRounds(&programs, rounds, pinned, [&] {
              if (!overwrite) std::filesystem::remove(trace + ".txt");
            });
            PrintRows(programs, bytes);
            fflush(stdout);
          }
        }
      }
    }
  }
  unlink(scratch_copy);
  unlink(scratch_trace);
  return 0;
}
