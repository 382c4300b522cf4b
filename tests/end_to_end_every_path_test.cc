// Every way a trace comes in and its copy goes out gives the copy the same
// trace gives by its name into a file, byte for byte, with the same words
// on standard error: standard output (a file, a pipe, a file opened to
// append to, with and without room for the staging file), a pipe as the
// copy, standard input and gzip, over traces of one dump, two dumps, a
// restart, a line logged late, CR LF ends and a last line without one.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end.h"

namespace {

// The relative time `time` (milliseconds) as a timed line begins.
std::string RelativeText(uint32_t time) {
  char text[32];
  snprintf(text, sizeof(text), " %u:%02u.%03u", time / 60000, time / 1000 % 60, time % 1000);
  return text;
}

// `count` lines from `from`, 100 ms apart, each ended by `line_end`: most
// timed, some hex dumps longer than 64 bytes, some separators, so that
// every way of reading a line is taken. The last is timed, as the line
// before an anchor must be.
std::string Lines(uint32_t from, int count, const std::string& line_end = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i == count - 1) {
      text += RelativeText(from + 100 * static_cast<uint32_t>(i)) + " the last" + line_end;
    } else if (i % 50 == 49) {
      text +=
          "   0000: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 00 11 22 33 44 55 66 77 88" +
          line_end;
    } else if (i % 97 == 96) {
      text += "------------" + line_end;
    } else {
      text += RelativeText(from + 100 * static_cast<uint32_t>(i)) + " task " + std::to_string(i) +
              " did its work" + line_end;
    }
  }
  return text;
}

std::string AnchorLine(const char* moment, const std::string& line_end = "\n") {
  return std::string("Host trace dump timestamp is ") + moment + line_end;
}

struct Shape {
  const char* name;
  std::string trace;
  bool two_threads = false;  // run by the build with the I/O thread from 1 MiB
};

#ifndef _WIN32
// Lines that gzip packs to about half their size, as they are of random
// hex: `count` of them, timed 10 ms apart from `from`, and the last as
// Lines ends them.
std::string RandomLines(uint32_t from, int count) {
  std::string text;
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < count; ++i) {
    text += RelativeText(from + 10 * static_cast<uint32_t>(i)) + " dma:";
    for (int j = 0; j < 6; ++j) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      char word[24];
      snprintf(word, sizeof(word), " %08x", static_cast<uint32_t>(state >> 32));
      text += word;
    }
    text += "\n";
  }
  return text + Lines(from + 10 * static_cast<uint32_t>(count), 1);
}
#endif

std::vector<Shape> Shapes() {
  return {
      {"one dump", Lines(0, 3000) + AnchorLine("7/22 19:16:16.500")},
      {"two dumps", Lines(0, 1500) + AnchorLine("7/22 09:00:00.000") + Lines(0, 1500) +
                        AnchorLine("7/22 19:16:16.500")},
      {"a restart", Lines(300000, 1500) + Lines(0, 1500) + AnchorLine("7/22 19:16:16.500")},
      {"a line logged late", Lines(0, 1500) + RelativeText(147000) + " logged late\n" +
                                 Lines(150000, 1500) + AnchorLine("7/22 19:16:16.500")},
      {"CR LF", Lines(0, 3000, "\r\n") + AnchorLine("7/22 19:16:16.500", "\r\n")},
      {"a last line without a line end",
       Lines(0, 3000) + AnchorLine("7/22 19:16:16.500") + RelativeText(300000) + " after it"},
#ifndef _WIN32
      // Some 2.6 MB, and as gzip some 1.3 MB: large enough for the I/O
      // thread with every path, the gzip's spool too.
      {"two dumps on two threads",
       RandomLines(0, 20000) + AnchorLine("7/22 09:00:00.000") + RandomLines(0, 20000) +
           AnchorLine("7/22 19:16:16.500"),
       true},
#endif
  };
}

// One way in and out: the arguments after the shared ones, what the trace
// is written as and where the copy is read from, and what names the trace
// in the messages.
struct Path {
  const char* name;
  std::vector<std::string> arguments;
  const char* trace_file;
  bool gzipped = false;
  bool from_standard_input = false;
  const char* copy_file;  // empty: standard output
  const char* trace_name;
  // POSIX only: the copy through a pipe, read here (standard output's, or
  // `copy_file` as a FIFO); standard output opened to append to; TMPDIR
  // naming no folder, so that no staging file can be made.
  bool through_pipe = false;
  bool appending = false;
  bool no_temporary_folder = false;
};

// `text` with each "tracestamp: trace.log: " naming `name` instead.
std::string Renamed(std::string text, const std::string& name) {
  const std::string from = "tracestamp: trace.log: ";
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), "tracestamp: " + name + ": ");
    at += name.size();
  }
  return text;
}

TEST_F(EndToEndTest, GivesEveryPathTheCopyOfTheTraceByItsNameIntoAFile) {
  const std::vector<std::string> common = {"--tz", "UTC", "--year", "2026", "--date"};
  const std::vector<Path> paths = {
      {.name = "-o - into a file",
       .arguments = {"-o", "-", "trace.log"},
       .trace_file = "trace.log",
       .copy_file = "",
       .trace_name = "trace.log"},
      {.name = "standard input",
       .arguments = {"-", "-o", "out.txt"},
       .trace_file = "trace.log",
       .from_standard_input = true,
       .copy_file = "out.txt",
       .trace_name = "standard input"},
      {.name = "standard input, -o -",
       .arguments = {"-", "-o", "-"},
       .trace_file = "trace.log",
       .from_standard_input = true,
       .copy_file = "",
       .trace_name = "standard input"},
      {.name = "gzip",
       .arguments = {"packed.log.gz"},
       .trace_file = "packed.log.gz",
       .gzipped = true,
       .copy_file = "packed.log.txt",
       .trace_name = "packed.log.gz"},
      {.name = "gzip, -o -",
       .arguments = {"-o", "-", "packed.log.gz"},
       .trace_file = "packed.log.gz",
       .gzipped = true,
       .copy_file = "",
       .trace_name = "packed.log.gz"},
#ifndef _WIN32
      {.name = "-o - into a pipe",
       .arguments = {"-o", "-", "trace.log"},
       .trace_file = "trace.log",
       .copy_file = "",
       .trace_name = "trace.log",
       .through_pipe = true},
      {.name = "-o - into a file opened to append to",
       .arguments = {"-o", "-", "trace.log"},
       .trace_file = "trace.log",
       .copy_file = "",
       .trace_name = "trace.log",
       .appending = true},
      {.name = "-o - with no temporary folder",
       .arguments = {"-o", "-", "trace.log"},
       .trace_file = "trace.log",
       .copy_file = "",
       .trace_name = "trace.log",
       .no_temporary_folder = true},
      {.name = "a pipe as the copy",
       .arguments = {"-o", "copy.fifo", "trace.log"},
       .trace_file = "trace.log",
       .copy_file = "copy.fifo",
       .trace_name = "trace.log",
       .through_pipe = true},
#endif
  };
  for (const Shape& shape : Shapes()) {
    std::optional<UsingToolExecutable> build;
#ifndef _WIN32
    if (shape.two_threads) build.emplace(TRACESTAMP_SMALL_THRESHOLD_EXECUTABLE);
#endif
    fs::remove_all(PathFromUtf8(folder_));
    fs::create_directory(PathFromUtf8(folder_));
    WriteWholeFile(PathOf("trace.log"), shape.trace);
    std::vector<std::string> arguments = common;
    arguments.push_back("trace.log");
    std::string expected_errors;
    const ToolRun by_name = RunCapturingErrors(arguments, &expected_errors);
    ASSERT_EQ(by_name.exit_status, 0) << shape.name << ": " << by_name.standard_output;
    const std::string expected = ReadWholeFile(PathOf("trace.log.txt"));
    ASSERT_FALSE(expected.empty()) << shape.name;
    for (const Path& path : paths) {
      const std::string point = std::string(shape.name) + ", " + path.name;
      if (!path.from_standard_input && std::string(path.trace_file) != "trace.log") {
        WriteWholeFile(PathOf(path.trace_file), path.gzipped ? GzipOf(shape.trace) : shape.trace);
      }
      arguments = common;
      arguments.insert(arguments.end(), path.arguments.begin(), path.arguments.end());
      std::string copy;
      std::function<void()> before_start = nullptr;
      bool read_through_pipe = false;
#ifndef _WIN32
      // The pipe's ends here: standard output's, or the FIFO's, whose
      // writer here keeps its reader from an end before the run opens it.
      int ends[2] = {-1, -1};
      int standard_output = -1;
      if (path.through_pipe && path.copy_file[0] == '\0') {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        standard_output = ends[1];
      } else if (path.through_pipe) {
        const std::string fifo = PathOf(path.copy_file);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ends[0] = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ends[0], 0);
        ends[1] = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ends[1], 0);
        ASSERT_EQ(fcntl(ends[0], F_SETFL, 0), 0);
      }
      read_through_pipe = path.through_pipe;
      std::thread reader;
      if (read_through_pipe) {
        reader = std::thread([&copy, &ends] {
          char block[65536];
          for (;;) {
            const ssize_t count = read(ends[0], block, sizeof(block));
            if (count > 0) {
              copy.append(block, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
              break;
            }
          }
        });
      }
      const bool appending = path.appending;
      const std::string no_folder = path.no_temporary_folder ? PathOf("trace.log") : "";
      before_start = [standard_output, appending, no_folder] {
        if (standard_output >= 0 && dup2(standard_output, 1) < 0) _exit(127);
        if (appending && fcntl(1, F_SETFL, O_APPEND) != 0) _exit(127);
        if (!no_folder.empty()) setenv("TMPDIR", no_folder.c_str(), 1);
      };
#endif
      std::string errors;
      const ToolRun run =
          RunCapturingErrors(arguments, &errors, before_start,
                             path.from_standard_input ? PathOf("trace.log") : std::string());
#ifndef _WIN32
      if (read_through_pipe) {
        close(ends[1]);
        reader.join();
        close(ends[0]);
      }
#endif
      if (!read_through_pipe) {
        copy =
            path.copy_file[0] == '\0' ? run.standard_output : ReadWholeFile(PathOf(path.copy_file));
      }
      EXPECT_EQ(run.exit_status, 0) << point;
      EXPECT_EQ(errors, Renamed(expected_errors, path.trace_name)) << point;
      EXPECT_TRUE(copy == expected)
          << point << ": " << copy.size() << " bytes, not " << expected.size();
    }
  }
}

}  // namespace
