// Scratch files for tests: a fresh folder per test, whole-file reads and
// writes, and runs of the real executable.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A test fixture whose body gets a new empty folder, removed afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The path of `name` inside the scratch folder.
  std::string PathOf(const std::string& name) const;

  std::string folder_;
};

void WriteWholeFile(const std::string& path, const std::string& bytes);
// The whole file; an empty string and `*exists` false when there is none.
std::string ReadWholeFile(const std::string& path, bool* exists = nullptr);
bool FileExists(const std::string& path);

struct ToolRun {
  int exit_status;
  std::string standard_output;
};

// Runs the tracestamp executable with `arguments`, no shell involved, in
// `working_folder`, and gives what it printed and its exit status.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& working_folder);

// `lf_text` with each LF turned into CR LF.
std::string WithCrLf(const std::string& lf_text);
