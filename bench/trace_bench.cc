// Measures the tool against the floor for its job: a plain copy of the same
// file that turns each LF into CR LF, with the same reads, writes and blocks.
//
//   tracestamp_bench [--rounds N] [--sizes MB,MB,...] [--folder DIR] [--tool PATH]
//   tracestamp_bench --generate FILE MB lf|crlf   writes one benchmark trace
//   tracestamp_bench --copy FILE                  the baseline copy, to FILE.txt
#include <sched.h>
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

#include "file_io.h"
#include "text_stream.h"
#include "trace_generator.h"

namespace {

constexpr uint64_t kMegabyte = 1000 * 1000;

int CopyWithLineEnds(const char* path) {
  int source;
  if (OpenSourceFile(path, &source) != OpenStatus::kOpened) return 1;
  const std::string destination_path = std::string(path) + ".txt";
  Destination opened;
  if (OpenDestinationFile(destination_path.c_str(), source, &opened) != OpenStatus::kOpened) {
    return 1;
  }
  const int destination = opened.file;
  static char block[kReadBlockSize];
  static char output[kWriteBlockSize + 2 * kReadBlockSize];
  size_t used = 0;
  bool ok = true;
  int64_t count = 0;
  while (ok && (count = ReadFileBytes(source, block, sizeof(block))) > 0) {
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
      ok = WriteFileBytes(destination, output, used);
      used = 0;
    }
  }
  ok = ok && count == 0 && WriteFileBytes(destination, output, used) && CloseDestinationFile(opened);
  CloseFile(source);
  return ok ? 0 : 1;
}

struct Measurement {
  double seconds;      // wall time
  double cpu_seconds;  // user and system time
  long peak_resident_kib;
};

// Runs a program to its end and measures its wall time and peak memory;
// `pinned`, on the first processor alone (as `taskset -c 0` would).
Measurement Measure(const std::vector<std::string>& command, bool pinned) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (pinned) {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(0, &first);
      if (sched_setaffinity(0, sizeof(first), &first) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", command[0].c_str());
    exit(1);
  }
  const auto to_seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return {elapsed.count(), to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime),
          usage.ru_maxrss};
}

// The quickest round: on a shared machine the others are slowed by whatever
// else runs, and the least disturbed round is the one that shows the program.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--copy") == 0) return CopyWithLineEnds(argv[2]);
  if (argc == 5 && strcmp(argv[1], "--generate") == 0) {
    const bool crlf = strcmp(argv[4], "crlf") == 0;
    return WriteBenchmarkTrace(argv[2], strtoull(argv[3], nullptr, 10) * kMegabyte, crlf) ? 0 : 1;
  }
  int rounds = 5;
  std::vector<uint64_t> sizes = {1, 256, 1024};
  std::string folder = std::filesystem::temp_directory_path().string();
  std::string tool_path = TRACESTAMP_EXECUTABLE;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, atoi(argv[i + 1]));
    if (strcmp(argv[i], "--sizes") == 0) sizes = ParseSizes(argv[i + 1]);
    if (strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (strcmp(argv[i], "--tool") == 0) tool_path = argv[i + 1];
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string trace = folder + "/tracestamp-bench.log";

  // Medians of the rounds; "quickest" is the ratio of the quickest rounds.
  printf("%-9s %-5s %-6s %10s %10s %10s %10s %10s %14s\n", "size", "ends", "cores", "tool MB/s",
         "copy MB/s", "wall ratio", "quickest", "cpu ratio", "tool peak RSS");
  for (uint64_t size_mb : sizes) {
    for (const bool crlf : {false, true}) {
      if (!WriteBenchmarkTrace(trace, size_mb * kMegabyte, crlf)) {
        fprintf(stderr, "cannot write %s\n", trace.c_str());
        return 1;
      }
      const double bytes = static_cast<double>(std::filesystem::file_size(trace));
      // Both on every core the machine has, then both on the first alone.
      for (const bool pinned : {false, true}) {
        std::vector<double> tool_wall, copy_wall, tool_cpu, copy_cpu;
        long peak_kib = 0;
        // Alternating, so that both see the same machine over the same time.
        // Each writes a new file rather than emptying the other's, and starts
        // with nothing left to write back, so that neither pays for the other.
        const auto measure = [&trace, pinned](const std::vector<std::string>& command) {
          std::filesystem::remove(trace + ".txt");
          sync();
          return Measure(command, pinned);
        };
        for (int round = 0; round < rounds; ++round) {
          const Measurement tool = measure({tool_path, trace});
          const Measurement copy = measure({self, "--copy", trace});
          tool_wall.push_back(tool.seconds);
          tool_cpu.push_back(tool.cpu_seconds);
          copy_wall.push_back(copy.seconds);
          copy_cpu.push_back(copy.cpu_seconds);
          peak_kib = std::max(peak_kib, tool.peak_resident_kib);
        }
        printf("%-6llu MB %-5s %-6s %10.0f %10.0f %10.2f %10.2f %10.2f %10.1f MiB\n",
               static_cast<unsigned long long>(size_mb), crlf ? "CRLF" : "LF", pinned ? "1" : "all",
               bytes / Median(tool_wall) / 1e6, bytes / Median(copy_wall) / 1e6,
               Median(tool_wall) / Median(copy_wall), Fastest(tool_wall) / Fastest(copy_wall),
               Median(tool_cpu) / Median(copy_cpu), peak_kib / 1024.0);
        fflush(stdout);
      }
    }
  }
  std::filesystem::remove(trace);
  std::filesystem::remove(trace + ".txt");
  return 0;
}
