/*
 * Gives each test its own folder under the system's temporary one, reads and writes whole files as
 * raw bytes, and runs the built executable as a child process. The fixture names the folder after
 * the running test, clears it before the body and removes it afterwards. RunTool has a Windows and
 * a POSIX version; both send standard output to a file beside the working folder, wait for the
 * child, then read and delete that file, so no pipe has to be drained meanwhile.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

void ScratchFolderTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("tracestamp-") + info->test_suite_name() + "-" + info->name();
  for (char& c : name) {
    // Names of parameterized tests hold slashes, which would make nested folders: suite
    // Zones/ZoneTest with test Reads/0 gives tracestamp-Zones-ZoneTest-Reads-0.
    if (c == '/') c = '-';
  }
  folder_ = (fs::temp_directory_path() / name).string();
  // The name doesn't change between runs, so files left by a run that ended before TearDown may
  // still be there.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

void ScratchFolderTest::TearDown() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string ScratchFolderTest::PathOf(const std::string& name) const {
  return (fs::path(folder_) / name).string();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadWholeFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status doesn't follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string WithCrLf(const std::string& lf_text) {
  std::string text;
  for (char c : lf_text) {
    // A CR already there is kept: CR LF becomes CR CR LF.
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

#ifdef _WIN32
namespace {

// Quotes one argument so that the C runtime's command-line splitting gives it
// back unchanged: backslashes double only where they precede a quote.
std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three (2 * 1 + 1): two stand for the backslash, the
    // third escapes the quote. Before another character the count is unchanged.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // These precede the closing quote, so an argument ending in one backslash ends in two.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& working_folder) {
  const std::string output_path = working_folder + ".stdout";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  std::string command_line = QuoteArgument(TRACESTAMP_EXECUTABLE);
  for (const std::string& argument : arguments) command_line.append(" ").append(QuoteArgument(argument));
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, working_folder.c_str(), &startup, &process);
  CloseHandle(output);
  EXPECT_TRUE(started) << command_line;
  DWORD exit_code = 255;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  ToolRun run = {static_cast<int>(exit_code), ReadWholeFile(output_path)};
  DeleteFileA(output_path.c_str());
  return run;
}
#else
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& working_folder) {
  const std::string output_path = working_folder + ".stdout";
  std::vector<char*> argv;
  std::string program = TRACESTAMP_EXECUTABLE;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  // The pointers go into the copies, which must not grow or go away before execv.
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves out the exit handlers and stdio buffers that the child copied from the test
    // process.
    if (output < 0 || dup2(output, 1) < 0 || chdir(working_folder.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  // An end by signal 9, say, gives 137.
  ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 ReadWholeFile(output_path)};
  unlink(output_path.c_str());
  return run;
}
#endif
