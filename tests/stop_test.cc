// Runs of the real executable stopped part-way: a copy is either whole or gone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

const std::string kAnchor = "Host trace dump timestamp is 7/22 19:16:16.500\n";

class StopTest : public ScratchFolderTest {
 protected:
  // A trace of 256 one-megabyte blocks of timed lines, long enough that the
  // run is still writing when the test sees its copy grow.
  void WriteLargeTrace() {
    std::string line = " 12:34.567 rx: frame received on port A\n";
    while (block_.size() + line.size() <= (1 << 20)) block_ += line;
    std::ofstream out(PathFromUtf8(PathOf("trace.log")), std::ios::binary);
    for (int i = 0; i < 256; ++i) out.write(block_.data(), static_cast<std::streamsize>(block_.size()));
    out << " 12:34.567 last\n" << kAnchor;
    ASSERT_TRUE(out.good());
  }

  void ExpectSourceUnchanged() {
    std::ifstream in(PathFromUtf8(PathOf("trace.log")), std::ios::binary);
    std::string block(block_.size(), '\0');
    for (int i = 0; i < 256; ++i) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      ASSERT_TRUE(in.good() && block == block_) << "block " << i;
    }
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, " 12:34.567 last\n" + kAnchor);
  }

  // Starts the tool and waits, polling, until its copy exists and holds
  // bytes: the run is then writing it.
  StartedTool StartAndWaitForWriting() {
    const StartedTool tool = StartTool({"trace.log"}, folder_);
    while (FileSizeOf(PathOf("trace.log.txt")) == 0 && !ToolHasEnded(tool)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_FALSE(ToolHasEnded(tool)) << "the run ended before it could be stopped";
    return tool;
  }

  std::string block_;
};

#ifndef _WIN32
TEST_F(StopTest, AStopWhileWritingRemovesTheCopyAndEndsByTheSameSignal) {
  WriteLargeTrace();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const StartedTool tool = StartAndWaitForWriting();
    kill(tool.process_id, signal_number);
    const ToolRun run = FinishTool(tool);
    EXPECT_EQ(run.exit_status, 128 + signal_number) << strsignal(signal_number);
    EXPECT_EQ(run.standard_output, "") << strsignal(signal_number);
    EXPECT_FALSE(FileExists(PathOf("trace.log.txt"))) << strsignal(signal_number);
  }
  ExpectSourceUnchanged();
}

// The tool is stopped before it runs a line of its own, the signal sent, and
// the tool let go: it ends before it has opened anything.
TEST_F(StopTest, AStopBeforeTheCopyIsOpenedLeavesAnOlderCopyAsItWas) {
  WriteLargeTrace();
  WriteWholeFile(PathOf("trace.log.txt"), "an older copy\n");
  const StartedTool tool = StartTool({"trace.log"}, folder_, /*paused=*/true);
  kill(tool.process_id, SIGINT);
  kill(tool.process_id, SIGCONT);
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 128 + SIGINT);
  EXPECT_EQ(ReadWholeFile(PathOf("trace.log.txt")), "an older copy\n");
}

// A signal the tool was started with ignored (nohup does this with SIGHUP)
// stays ignored: the run goes on and its copy is whole.
TEST_F(StopTest, AnIgnoredSignalStaysIgnored) {
  WriteLargeTrace();
  signal(SIGHUP, SIG_IGN);  // inherited by the tool through fork and exec
  const StartedTool tool = StartAndWaitForWriting();
  signal(SIGHUP, SIG_DFL);
  kill(tool.process_id, SIGHUP);
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(FileSizeOf(PathOf("trace.log.txt")),
            FileSizeOf(PathOf("trace.log")) + 256 * (block_.size() / 40) * 14 + 14 + 1);
}
#else
// Ctrl+Break, sent to the tool's own process group, as a console sends it.
// Both must share a console; a test runner without one makes one. Under
// Wine a script sends Ctrl+C instead.
TEST_F(StopTest, CtrlBreakWhileWritingRemovesTheCopy) {
  WriteLargeTrace();
  if (RunningUnderWine()) GTEST_SKIP() << "Wine sends no console event here; see wine_ctrl_c_test.sh";
  if (GetConsoleWindow() == nullptr) AllocConsole();
  const StartedTool tool = StartAndWaitForWriting();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, tool.process_id)) << GetLastError();
  const ToolRun run = FinishTool(tool);
  EXPECT_EQ(static_cast<DWORD>(run.exit_status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(run.standard_output, "");
  EXPECT_FALSE(FileExists(PathOf("trace.log.txt")));
  ExpectSourceUnchanged();
}
#endif

}  // namespace
