// What the end-to-end tests share: the real executable, run in a fresh
// folder, with a trace and its stamped copy, and the words it answers with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "file_io.h"
#include "messages.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

inline const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";
inline const std::string kTrace = " 0:00.000 first\n 10:00.000 last entry\n" + kAnchor;
inline const std::string kStampedTrace =
    WithCrLf("19:06:16.500  0:00.000 first\n19:16:16.500  10:00.000 last entry\n" + kAnchor);

class EndToEndTest : public ScratchFolderTest {
 protected:
  // Everything in the scratch folder: each entry's kind and, for a file, its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    const fs::path folder = PathFromUtf8(folder_);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = Utf8Of(entry.path().lexically_relative(folder));
      if (entry.is_symlink()) {
        entries[name] = "link to " + Utf8Of(fs::read_symlink(entry.path()));
      } else if (entry.is_regular_file()) {
        entries[name] = "file " + ReadWholeFile(Utf8Of(entry.path()));
      } else {
        entries[name] = "other";
      }
    }
    return entries;
  }

  ToolRun Run(const std::vector<std::string>& arguments) { return RunTool(arguments, folder_); }

  // A run whose standard error is kept too; `before_start` and `input_path`
  // as StartTool has them.
  ToolRun RunCapturingErrors(const std::vector<std::string>& arguments, std::string* error_output,
                             const std::function<void()>& before_start = nullptr,
                             const std::string& input_path = "") {
    const std::string error_path = folder_ + ".stderr";
    const ToolRun run =
        FinishTool(StartTool(arguments, folder_, false, error_path, before_start, input_path));
    *error_output = ReadWholeFile(error_path);
    fs::remove(PathFromUtf8(error_path));
    return run;
  }
};

// The system's own words for `code` (errno, or on Windows its error code),
// as the tool gives them.
inline std::string SystemText(int code) {
  char text[512];
  DescribeSystemError({code}, text, sizeof(text));
  return text;
}

// The line on standard error that says why NAME failed.
inline std::string Why(const std::string& name, const std::string& reason) {
  return "tracestamp: " + name + ": " + reason + "\n";
}

#ifdef _WIN32
inline const int kNoSuchFile = ERROR_FILE_NOT_FOUND;
inline const int kNoSuchFolder = ERROR_PATH_NOT_FOUND;
inline const int kIsAFolder = ERROR_ACCESS_DENIED;  // a folder opened as a file
// Windows opens no folder as a file, and says so.
inline const std::string kSourceIsAFolder = SystemText(kIsAFolder);
#else
inline const int kNoSuchFile = ENOENT;
inline const int kNoSuchFolder = ENOENT;
inline const int kIsAFolder = EISDIR;
// A folder opens for reading here: the tool finds it is one.
inline const std::string kSourceIsAFolder = "it is a folder";
#endif

inline const char kNoAnchorLine[] =
    "no anchor line (\"Host trace dump timestamp is M/D h:m:s.ms\") begins in its last 512 bytes";
inline const char kNotRegular[] = "it is no regular file (a pipe or a device)";

inline void WriteTrace(const std::string& folder) { WriteWholeFile(folder + "/trace.log", kTrace); }

inline void WriteTraceOf(const std::string& folder, const std::string& trace) {
  WriteWholeFile(folder + "/trace.log", trace);
}

// Help, version and --check are read on the system they run on, so their
// lines end as its text files do.
#ifdef _WIN32
inline const std::string kLineEnd = "\r\n";
#else
inline const std::string kLineEnd = "\n";
#endif

// `text` with each line end as the system's text files have it.
inline std::string WithSystemLineEnds(const std::string& lf_text) {
  return kLineEnd == "\n" ? lf_text : WithCrLf(lf_text);
}
