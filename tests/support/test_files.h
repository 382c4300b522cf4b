// Scratch files for tests: a fresh folder per test, whole-file reads and
// writes, and runs of the real executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "small_threshold.h"

// A test fixture whose body gets a new empty folder, removed afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The path of `name` inside the scratch folder.
  std::string PathOf(const std::string& name) const;

  std::string folder_;
};

// Paths in these helpers are UTF-8 on every platform.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The whole file; an empty string and `*exists` false when there is none.
std::string ReadWholeFile(const std::string& path, bool* exists = nullptr);
bool FileExists(const std::string& path);
// The size in bytes, or 0 when there is no such file.
uint64_t FileSizeOf(const std::string& path);
// Sets when the file was last written, in seconds since 1970-01-01 00:00 UTC.
void SetModificationTime(const std::string& path, int64_t seconds, int milliseconds = 0);
// Between UTF-8 text and std::filesystem paths.
std::filesystem::path PathFromUtf8(const std::string& path);
std::string Utf8Of(const std::filesystem::path& path);

struct ToolRun {
  int exit_status;
  std::string standard_output;
};

// A run of the tracestamp executable that has been started and not yet waited for.
struct StartedTool {
#ifdef _WIN32
  void* process;  // a HANDLE
  unsigned long process_id;
#else
  int process_id;
#endif
  std::string output_path;
};

// How a shell starts the tracestamp executable: through the emulator in a
// cross build.
#ifdef TRACESTAMP_EMULATOR
#define TRACESTAMP_COMMAND "'" TRACESTAMP_EMULATOR "' '" TRACESTAMP_EXECUTABLE "'"
#else
#define TRACESTAMP_COMMAND "'" TRACESTAMP_EXECUTABLE "'"
#endif

// While one lives, StartTool starts `executable` instead of the tool: a
// copy of it elsewhere, or its build with a small writer-thread threshold.
// They may nest: the one before is in use again when the later one ends.
class UsingToolExecutable {
 public:
  explicit UsingToolExecutable(const std::string& executable);
  ~UsingToolExecutable();

 private:
  std::string before_;
};

// A copy of the tool in a folder every user may enter, for a run that goes
// on as another user: the build's own folder may be one that only its owner
// may enter (a clone in /root). The copy is made in `folder`, which every
// user may enter too; give it to UsingToolExecutable.
std::string CopyToolForEveryone(const std::string& folder);

// The same for any file (a library the tool is to load, say): gives the
// copy's path.
std::string CopyForEveryone(const std::string& file, const std::string& folder);

// Starts the tracestamp executable with `arguments` (UTF-8; on Windows
// passed on as a UTF-16 command line), no shell involved, in
// `working_folder`, with its standard output going to a file. On POSIX
// systems `paused` stops it with SIGSTOP before it runs any of its own code,
// and a non-empty `error_path` (a file, or a terminal's) takes its standard error.
// On POSIX systems `before_start` runs in the new process just before the
// tool is started in it (to set a limit, the environment, or a user). A
// non-empty `input_path` names the file its standard input reads.
StartedTool StartTool(const std::vector<std::string>& arguments, const std::string& working_folder,
                      bool paused = false, const std::string& error_path = "",
                      const std::function<void()>& before_start = nullptr,
                      const std::string& input_path = "");

// Whether the run has ended (it is not waited for).
bool ToolHasEnded(const StartedTool& tool);

// Waits for the run to end and gives what it printed and its exit status
// (on POSIX systems 128 + the signal's number when a signal ended it).
ToolRun FinishTool(const StartedTool& tool);

// Starts the tool and waits for it.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& working_folder,
                const std::function<void()>& before_start = nullptr);

#ifdef _WIN32
// Whether this Windows program runs under Wine rather than Windows.
bool RunningUnderWine();

// Waits while `tool` runs until the file at `path` holds bytes, woken by
// its folder's change notifications and by the run's end, never by a
// timer: true once it holds bytes; false when the run ended first, or, as
// a failure of the test, when neither came within a minute, which only a
// broken run takes however busy the machine.
bool FileFillsBeforeToolEnds(const std::string& path, const StartedTool& tool);
#endif

// `text` packed by zlib as gzip at `level` with `strategy` (zlib's
// Z_DEFAULT_STRATEGY: 0), as gzip -6 writes it by default.
std::string GzipOf(const std::string& text, int level = 6, int strategy = 0);

// `lf_text` with each LF turned into CR LF.
std::string WithCrLf(const std::string& lf_text);
