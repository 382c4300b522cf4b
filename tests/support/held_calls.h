// Runs held part-way by the fault library (fault_injection.cc): a call
// planned as "call:n:hold" says when it is reached, and is made once the
// test lets it go, so that a test acts between two of the tool's calls by
// the events themselves, never after a guessed time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_files.h"

// Makes `folder` anew, empty, for a run to be held in
// (TRACESTAMP_HOLD_FOLDER): one that runs as another user, too.
inline void MakeHoldFolder(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
}

// Waits until `tool` is held in its `n`-th `call`, or has ended: true when
// it is held (HappensBeforeToolEnds).
inline bool IsHeldBeforeItEnds(const std::string& hold_folder, const StartedTool& tool,
                               const std::string& call, long n) {
  const std::string held = hold_folder + "/held." + call + "." + std::to_string(n);
  return HappensBeforeToolEnds([&] { return access(held.c_str(), F_OK) == 0; }, tool);
}

// Waits until `tool` is held in its `n`-th `call`. False, and a failure of
// the test, when the run ends first or is not held within a minute.
inline bool WaitUntilHeld(const std::string& hold_folder, const StartedTool& tool,
                          const std::string& call, long n) {
  if (IsHeldBeforeItEnds(hold_folder, tool, call, n)) return true;
  ADD_FAILURE() << "the run was not held in " << call << " " << n;
  return false;
}

// Lets the run held in its `n`-th `call` go on.
inline void LetGo(const std::string& hold_folder, const std::string& call, long n) {
  WriteWholeFile(hold_folder + "/go." + call + "." + std::to_string(n), "");
}
