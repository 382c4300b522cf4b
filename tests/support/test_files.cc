/*
 * Gives tests a private folder, whole-file reads and writes, runs of the real executable, and gzip
 * data to feed it. A run is begun by StartTool and must be ended by one FinishTool call, which
 * waits for the process, collects its standard output from a file and deletes that file; RunTool
 * does both at once. The program that runs is looked up at each start through one shared variable,
 * which UsingToolExecutable changes for its lifetime. Process handling has a Windows and a POSIX
 * form, while text is UTF-8 on both sides of every path conversion.
 */
#include "test_files.h"

#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Going through char8_t makes std::filesystem read the bytes as UTF-8; from a plain char string it
// would assume the system's narrow encoding, which on Windows is often another.
fs::path PathFromUtf8(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

#ifdef _WIN32
// The C++ library's remove_all gives up on paths past 260 characters; the
// system's own calls take the long "\\?\" form.
void RemoveTree(const std::wstring& long_path) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((long_path + L"\\*").c_str(), &entry);
  // A folder that does not exist gives no search handle, and the removal below then just fails
  // unnoticed, so SetUp may call this before there is any folder.
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // The listing names the folder itself and its parent too, and these must not be taken for
      // children.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = long_path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // The search holds the folder open, so it ends before the folder is removed. RemoveDirectoryW
    // takes only an empty folder, which is why the children go first.
    FindClose(search);
  }
  RemoveDirectoryW(long_path.c_str());
}

void RemoveFolder(const std::string& folder) {
  // The long form switches off the system's own tidying of paths, so the path must be absolute and
  // use backslashes alone; lexically_normal turns any forward slash into one.
  RemoveTree(L"\\\\?\\" + PathFromUtf8(folder).lexically_normal().native());
}
#else
void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  // With an error code the call does not throw, and a missing folder is no error.
  fs::remove_all(folder, ignored);
}
#endif

}  // namespace

void ScratchFolderTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process's number too: two test runs at once (two checkouts, two
  // builds) must not share a folder.
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  std::string name =
      "tracestamp-" + std::to_string(process) + "-" + info->test_suite_name() + "-" + info->name();
  // Parameterised tests have slashes in their names: a suite "Sizes/ReadTest" with a test
  // "Works/0" would otherwise make nested folders, of which RemoveFolder would take only the
  // innermost.
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  folder_ = Utf8Of(fs::temp_directory_path() / name);
  // An earlier run that broke off may have had the same process number, and the test must still
  // begin with an empty folder.
  RemoveFolder(folder_);
  fs::create_directories(PathFromUtf8(folder_));
}

void ScratchFolderTest::TearDown() { RemoveFolder(folder_); }

std::string ScratchFolderTest::PathOf(const std::string& name) const {
  return folder_ + "/" + name;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps LF and CR LF as the test gave them; text mode on Windows would turn each LF
  // into CR LF.
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadWholeFile(const std::string& path, bool* exists) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  // In one read of the whole size: the tests read copies of tens of
  // megabytes many times.
  std::string bytes;
  // The seek fails on a stream that did not open, so a missing file ends here with the empty
  // string.
  if (!in.seekg(0, std::ios::end)) return bytes;
  bytes.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // If the file shrank after its size was taken, the read comes up short, and the zero bytes left
  // at the end are cut off.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  // symlink_status does not follow a link, so a link whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(PathFromUtf8(path), ignored));
}

uint64_t FileSizeOf(const std::string& path) {
  std::error_code error;
  const uint64_t size = fs::file_size(PathFromUtf8(path), error);
  // On an error file_size returns the largest value, not 0. A missing file and an empty one look
  // the same to callers.
  return error ? 0 : size;
}

namespace {

// Empty while no UsingToolExecutable is in force, which stands for the executable of the build.
std::string tool_executable_in_use;

std::string ToolExecutable() {
  return tool_executable_in_use.empty() ? TRACESTAMP_EXECUTABLE : tool_executable_in_use;
}

}  // namespace

UsingToolExecutable::UsingToolExecutable(const std::string& executable)
    : before_(tool_executable_in_use) {
  tool_executable_in_use = executable;
}

// Each object puts back what it found, so they must end in the reverse order of their making, as
// nested scopes do.
UsingToolExecutable::~UsingToolExecutable() { tool_executable_in_use = before_; }

std::string CopyToolForEveryone(const std::string& folder) {
  // Copies the executable now in use, so within the life of a UsingToolExecutable it is that one
  // and not the build's.
  return CopyForEveryone(ToolExecutable(), folder);
}

std::string CopyForEveryone(const std::string& file, const std::string& folder_path) {
  const fs::path folder = PathFromUtf8(folder_path);
  fs::create_directories(folder);
  const fs::path copy = folder / PathFromUtf8(file).filename();
  fs::copy_file(PathFromUtf8(file), copy, fs::copy_options::overwrite_existing);
  // Set outright to 0755, since the process's umask may have narrowed a new folder, and the copy
  // below takes over the mode of its source. Folders above this one are left as they are.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return Utf8Of(copy);
}

void SetModificationTime(const std::string& path, int64_t seconds, int milliseconds) {
#ifdef _WIN32
  // MinGW's std::filesystem sets whole seconds alone: the system's call
  // takes 100 ns.
  const HANDLE file = CreateFileW(PathFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  // A FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before 1970. Second 0
  // with 5 milliseconds gives 116444736000000000 + 50000 steps, split below into a low and a high
  // half of 32 bits.
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + 11644473600) * 10000000 + uint64_t(milliseconds) * 10000;
  const FILETIME written = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << path;
  CloseHandle(file);
#else
  const std::chrono::sys_time<std::chrono::milliseconds> moment{
      std::chrono::seconds{seconds} + std::chrono::milliseconds{milliseconds}};
  // The file clock's epoch differs between C++ libraries, so the moment is converted and not cast.
  fs::last_write_time(PathFromUtf8(path), std::chrono::file_clock::from_sys(moment));
#endif
}

// A CR already there is kept: "a\nb" becomes "a\r\nb", but "a\r\n" becomes "a\r\r\n".
std::string WithCrLf(const std::string& lf_text) {
  std::string text;
  for (char c : lf_text) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

namespace {

// A file of its own for each run's standard output, beside its folder, so
// that runs at the same time do not share one.
std::string OutputPathFor(const std::string& working_folder) {
  static int runs = 0;
  return working_folder + ".stdout" + std::to_string(++runs);
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& working_folder,
                const std::function<void()>& before_start) {
  // Not paused: nothing here would continue a stopped process, and FinishTool would wait for it
  // without end.
  return FinishTool(StartTool(arguments, working_folder, false, "", before_start));
}

#ifdef _WIN32
bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// UTF-8 to UTF-16, letting the three-byte form of a lone surrogate through
// as that surrogate (as WTF-8 does), so that tests can hand the tool an
// argument that is no valid UTF-16.
std::wstring Widen(const std::string& utf8) {
  std::wstring wide;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence's length, and the mask keeps its payload bits. For E2 82 AC
    // the length is 3, the mask 0x0F, and the code grows from 0x2 through 0x82 to 0x20AC.
    // Sequences must be whole, as the continuation bytes are not checked.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (code >= 0x10000) {
      // Past 16 bits a code takes two units: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D
      // and 0xDE00.
      wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
    i += static_cast<size_t>(length);
  }
  return wide;
}

// Quotes one argument so that the C runtime's command-line splitting gives it
// back unchanged: backslashes double only where they precede a quote.
std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. One backslash
    // before a quote becomes three, two for itself and one for the quote; before any other
    // character it stays one.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

StartedTool StartTool(const std::vector<std::string>& arguments, const std::string& working_folder,
                      bool, const std::string& error_path, const std::function<void()>&,
                      const std::string& input_path) {
  // A null process marks a run that did not start; ToolHasEnded takes it as ended, and FinishTool
  // reports 255 for it.
  StartedTool tool = {nullptr, 0, OutputPathFor(working_folder)};
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  const auto create_inherited = [&inherit](const std::string& path) {
    return CreateFileW(PathFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE output = create_inherited(tool.output_path);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  HANDLE error = error_path.empty() ? GetStdHandle(STD_ERROR_HANDLE) : create_inherited(error_path);
  std::wstring command_line = QuoteArgument(Widen(ToolExecutable()));
  for (const std::string& argument : arguments) {
    command_line.append(L" ").append(QuoteArgument(Widen(argument)));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // With this flag all three handles are taken from the structure, so those the caller did not
  // redirect are filled with the test's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = error;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!input_path.empty()) {
    // Shared as a shell's "<" shares it.
    input = CreateFileW(PathFromUtf8(input_path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(input, INVALID_HANDLE_VALUE);
  }
  startup.hStdInput = input;
  PROCESS_INFORMATION process = {};
  // Wine's server now and then fails a start while other programs start
  // and end around it (seen in CI now and then): tried again.
  BOOL started = FALSE;
  DWORD failure = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    // No program name is given apart, so the system takes it from the first quoted part of the
    // command line, which it may also write to. The new process group lets a console event be sent
    // to the run without reaching the test.
    started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_NEW_PROCESS_GROUP, nullptr,
                             PathFromUtf8(working_folder).c_str(), &startup, &process);
    if (!started) failure = GetLastError();
  }
  CloseHandle(output);
  // Only handles opened here are closed; the standard ones belong to the test process.
  if (!error_path.empty()) CloseHandle(error);
  if (!input_path.empty()) CloseHandle(input);
  EXPECT_TRUE(started) << "CreateProcessW failed with " << failure;
  if (started) {
    CloseHandle(process.hThread);
    tool.process = process.hProcess;
    tool.process_id = process.dwProcessId;
  }
  return tool;
}

bool ToolHasEnded(const StartedTool& tool) {
  return tool.process == nullptr || WaitForSingleObject(tool.process, 0) == WAIT_OBJECT_0;
}

bool FileFillsBeforeToolEnds(const std::string& path, const StartedTool& tool) {
  const std::filesystem::path file = PathFromUtf8(path);
  // The watch begins before the first look at the size, so a write between the two still wakes the
  // wait.
  const HANDLE changes = FindFirstChangeNotificationW(
      file.parent_path().c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (changes == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no change notifications for " << path << ": " << GetLastError();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Looked at after each change, and once more after the run's end.
  while (FileSizeOf(path) == 0 && !ToolHasEnded(tool)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const HANDLE events[] = {changes, tool.process};
    // The deadline is fixed once, so other changes in the folder cannot prolong it. Time already
    // run out is caught before the cast, which would make a huge wait of a negative number.
    if (left.count() <= 0 ||
        WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(left.count())) ==
            WAIT_TIMEOUT) {
      ADD_FAILURE() << path << " stayed empty for a minute while the run went on";
      break;
    }
    // Asked for anew before the next look at the size, so that a change after that look ends the
    // next wait.
    FindNextChangeNotification(changes);
  }
  FindCloseChangeNotification(changes);
  return FileSizeOf(path) != 0;
}

ToolRun FinishTool(const StartedTool& tool) {
  DWORD exit_code = 255;
  if (tool.process != nullptr) {
    WaitForSingleObject(tool.process, INFINITE);
    GetExitCodeProcess(tool.process, &exit_code);
    CloseHandle(tool.process);
  }
  ToolRun run = {static_cast<int>(exit_code), ReadWholeFile(tool.output_path)};
  DeleteFileW(PathFromUtf8(tool.output_path).c_str());
  return run;
}
#else
StartedTool StartTool(const std::vector<std::string>& arguments, const std::string& working_folder,
                      bool paused, const std::string& error_path,
                      const std::function<void()>& before_start, const std::string& input_path) {
  StartedTool tool = {-1, OutputPathFor(working_folder)};
  std::vector<char*> argv;
#ifdef TRACESTAMP_EMULATOR
  std::string emulator = TRACESTAMP_EMULATOR;
  argv.push_back(emulator.data());
#endif
  std::string program = ToolExecutable();
  argv.push_back(program.data());
  // execv wants writable strings, and argv only points into these copies, so they must not change
  // or go away before the fork.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  tool.process_id = fork();
  if (tool.process_id == 0) {
    // Opened before the chdir, so a relative output path counts from the test's folder, while the
    // error and input paths below count from the working folder.
    const int output = open(tool.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, because this process is a copy of the test: a plain exit would run its exit handlers
    // and flush its buffered output a second time.
    if (output < 0 || dup2(output, 1) < 0 || chdir(working_folder.c_str()) != 0) _exit(127);
    if (!error_path.empty()) {
      const int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
      if (error < 0 || dup2(error, 2) < 0) _exit(127);
    }
    if (!input_path.empty()) {
      const int input = open(input_path.c_str(), O_RDONLY);
      if (input < 0 || dup2(input, 0) < 0) _exit(127);
    }
    // Tests end runs with SIGQUIT too: no core files.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Comes after the files are open and the folder entered, so a change of user or a limit set
    // here does not hinder those steps.
    if (before_start) before_start();
    if (paused) raise(SIGSTOP);
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(tool.process_id, 0);
  if (paused) {
    int status = 0;
    // WUNTRACED makes the wait return at the stop, so the caller gets a process that is surely
    // stopped and needs SIGCONT to go on.
    EXPECT_EQ(waitpid(tool.process_id, &status, WUNTRACED), tool.process_id);
    EXPECT_TRUE(WIFSTOPPED(status));
  }
  return tool;
}

bool ToolHasEnded(const StartedTool& tool) {
  siginfo_t info = {};
  // WNOWAIT leaves the exit status for FinishTool to collect. While the process runs the call
  // succeeds and si_pid stays 0; a call that fails, as for a process already waited for, counts as
  // ended.
  return waitid(P_PID, static_cast<id_t>(tool.process_id), &info, WEXITED | WNOHANG | WNOWAIT) !=
             0 ||
         info.si_pid == tool.process_id;
}

ToolRun FinishTool(const StartedTool& tool) {
  int status = 0;
  EXPECT_EQ(waitpid(tool.process_id, &status, 0), tool.process_id);
  // A run ended by SIGKILL, signal 9, gives 137, as a shell reports it.
  ToolRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 ReadWholeFile(tool.output_path)};
  unlink(tool.output_path.c_str());
  return run;
}
#endif

std::string GzipOf(const std::string& text, int level, int strategy) {
  z_stream stream = {};
  // 15 is a window of 32 KiB, and the 16 added asks zlib for a gzip header and trailer in place of
  // its own.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 16 + 15, 9, strategy), Z_OK);
  // Room for the worst case, so that one deflate call with Z_FINISH takes all the input and ends
  // the stream; the unused rest is cut off below.
  std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}
