// A test-only library, loaded into the tool with LD_PRELOAD, that makes
// chosen system calls fail or opens the gaps between them on purpose. The
// tool's calls into the C library are counted per call in every thread; the
// n-th call of a chosen one fails with a chosen error, moves only part of
// its bytes (a read or write), is held before it is made until the test
// lets it go, or is preceded by a signal sent to the process.
//
//   TRACESTAMP_FAULTS="write:3:ENOSPC,unlink:1:hold"  call:n:kind, kind an
//                                          errno name, "short", "hold" or a
//                                          signal's name ("SIGTERM")
//   TRACESTAMP_HOLD_SAY=FD                 an inherited socket: a held call
//                                          writes "CALL N" and a line end to
//                                          it when it is reached
//   TRACESTAMP_HOLD_FOLDER=DIR             a held call is made once
//                                          DIR/go.CALL.N exists
//                                          (tests/support/held_calls.h)
//   TRACESTAMP_FAULT_COUNTS=FILE           at exit, "call count" lines
//   TRACESTAMP_NO_TMPFILE=1                every open with O_TMPFILE fails
//                                          with EOPNOTSUPP, as on a file
//                                          system that makes no file
//                                          without a name
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system_calls_posix.h"

namespace {

// The calls of the tool's table (system_calls_posix.h), as the C library
// takes them.
enum CallIndex {
#define TRACESTAMP_INDEX(name, result, parameters, tools) k_##name,
  TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_INDEX)
#undef TRACESTAMP_INDEX
      kCallCount
};
constexpr const char* kCallNames[kCallCount] = {
#define TRACESTAMP_NAME(name, result, parameters, tools) #name,
    TRACESTAMP_SYSTEM_CALLS(TRACESTAMP_NAME)
#undef TRACESTAMP_NAME
};

constexpr int kShort = -1;  // a fault that moves only part of the bytes

struct Fault {
  int call;
  long at;            // the n-th call, from 1
  int error;          // an errno value, kShort, or 0 when the call is made
  bool hold;          // held until the test lets it go
  int signal_number;  // sent to the process before the call, when not 0
};

Fault faults[4];
int fault_count = 0;
std::atomic<long> calls[kCallCount];

int ErrorNamed(const char* name) {
  static const struct {
    const char* name;
    int value;
  } kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC},         {"EINTR", EINTR},
                 {"EACCES", EACCES}, {"EFBIG", EFBIG},           {"EBADF", EBADF},
                 {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE},         {"EROFS", EROFS},
                 {"EXDEV", EXDEV},   {"EOPNOTSUPP", EOPNOTSUPP}, {"short", kShort}};
  for (const auto& error : kErrors) {
    if (strcmp(error.name, name) == 0) return error.value;
  }
  return EIO;
}

int SignalNamed(const char* name) {
  static const struct {
    const char* name;
    int value;
  } kSignals[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                  {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
                  {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},
                  {"SIGPROF", SIGPROF}, {"SIGKILL", SIGKILL}};
  for (const auto& signal : kSignals) {
    if (strcmp(signal.name, name) == 0) return signal.value;
  }
  return SIGTERM;
}

__attribute__((constructor)) void ReadFaults() {
  const char* planned = getenv("TRACESTAMP_FAULTS");
  char text[256];
  snprintf(text, sizeof(text), "%s", planned != nullptr ? planned : "");
  for (char* item = strtok(text, ","); item != nullptr && fault_count < 4;
       item = strtok(nullptr, ",")) {
    char name[32], kind[32];
    long at;
    if (sscanf(item, "%31[^:]:%ld:%31s", name, &at, kind) != 3) continue;
    Fault fault = {0, at, 0, false, 0};
    if (strcmp(kind, "hold") == 0) {
      fault.hold = true;
    } else if (strncmp(kind, "SIG", 3) == 0) {
      fault.signal_number = SignalNamed(kind);
    } else {
      fault.error = ErrorNamed(kind);
    }
    for (int call = 0; call < kCallCount; ++call) {
      if (strcmp(kCallNames[call], name) == 0) {
        fault.call = call;
        faults[fault_count++] = fault;
      }
    }
  }
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Says that the n-th `call` is held, on the test's socket, and waits until
// the test lets it go, by its go file: events, not times, so that a busy
// machine only makes it slower. A test that never lets go (it stops the
// run instead) ends the wait after two minutes, so that no run is left
// behind for good. The go file is looked for each millisecond rather than
// waited for in a read of the socket: under ThreadSanitizer a run blocked
// in such a read never ran the handler of a stop the test sent.
//
// Every call the wait makes goes to the C library itself, past any
// interceptor of a sanitizer's: the held call is then one blocking call to
// the end, as a slow system call would be. Under ThreadSanitizer, calls
// of its own intercepted inside the held one ended its blocking call after
// the first of them, and a stop sent meanwhile waited for the hold to end.
void Hold(int call, long n) {
  const char* const folder = getenv("TRACESTAMP_HOLD_FOLDER");
  if (folder == nullptr) return;
  static auto real_send = Real<ssize_t (*)(int, const void*, size_t, int)>("send");
  static auto real_access = Real<int (*)(const char*, int)>("access");
  static auto real_nanosleep = Real<int (*)(const timespec*, timespec*)>("nanosleep");
  if (const char* const say = getenv("TRACESTAMP_HOLD_SAY"); say != nullptr) {
    char held[64];
    const int length = snprintf(held, sizeof(held), "%s %ld\n", kCallNames[call], n);
    // A test that no longer listens costs the run nothing.
    static_cast<void>(real_send(atoi(say), held, static_cast<size_t>(length), MSG_NOSIGNAL));
  }
  char go[4096];
  snprintf(go, sizeof(go), "%s/go.%s.%ld", folder, kCallNames[call], n);
  for (int waited = 0; real_access(go, F_OK) != 0 && waited < 120000; ++waited) {
    const timespec millisecond = {0, 1000000};
    real_nanosleep(&millisecond, nullptr);
  }
}

// Counts the call; holds it or sends a signal when that is planned for it,
// and gives the error planned for it, or 0.
int FaultFor(int call) {
  const long n = ++calls[call];
  for (int i = 0; i < fault_count; ++i) {
    if (faults[i].call != call || faults[i].at != n) continue;
    if (faults[i].signal_number != 0) kill(getpid(), faults[i].signal_number);
    if (faults[i].hold) Hold(call, n);
    return faults[i].error;
  }
  return 0;
}

__attribute__((destructor)) void WriteCounts() {
  const char* path = getenv("TRACESTAMP_FAULT_COUNTS");
  if (path == nullptr) return;
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_write = Real<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = Real<int (*)(int)>("close");
  const int file = real_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return;
  for (int call = 0; call < kCallCount; ++call) {
    char line[64];
    const int length =
        snprintf(line, sizeof(line), "%s %ld\n", kCallNames[call], calls[call].load());
    if (real_write(file, line, static_cast<size_t>(length)) != length) break;
  }
  real_close(file);
}

// A failing call does nothing and reports `error`.
#define FAIL_WITH(error) \
  do {                   \
    errno = (error);     \
    return -1;           \
  } while (0)

// Whether `flags` ask for a file without a name, which takes a mode as
// O_CREAT does.
bool AsksForUnnamedFile(int flags) {
#ifdef O_TMPFILE
  return (flags & O_TMPFILE) == O_TMPFILE;
#else
  static_cast<void>(flags);
  return false;
#endif
}

// Whether every such file is refused, as where the system makes none.
bool NoUnnamedFiles() {
  static const bool no_unnamed_files = getenv("TRACESTAMP_NO_TMPFILE") != nullptr;
  return no_unnamed_files;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const bool unnamed = AsksForUnnamedFile(flags);
  const mode_t mode = (flags & O_CREAT) != 0 || unnamed ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (const int error = FaultFor(k_open); error > 0) FAIL_WITH(error);
  if (unnamed && NoUnnamedFiles()) FAIL_WITH(EOPNOTSUPP);
  return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const bool unnamed = AsksForUnnamedFile(flags);
  const mode_t mode = (flags & O_CREAT) != 0 || unnamed ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (const int error = FaultFor(k_openat); error > 0) FAIL_WITH(error);
  if (unnamed && NoUnnamedFiles()) FAIL_WITH(EOPNOTSUPP);
  return real(folder, path, flags, mode);
}

ssize_t read(int file, void* into, size_t count) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  const int error = FaultFor(k_read);
  if (error > 0) FAIL_WITH(error);
  return real(file, into, error == kShort && count > 1 ? count / 2 : count);
}

ssize_t write(int file, const void* data, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const int error = FaultFor(k_write);
  if (error > 0) FAIL_WITH(error);
  return real(file, data, error == kShort && count > 1 ? count / 2 : count);
}

off_t lseek(int file, off_t offset, int whence) {
  static auto real = Real<off_t (*)(int, off_t, int)>("lseek");
  if (const int error = FaultFor(k_lseek); error > 0) FAIL_WITH(error);
  return real(file, offset, whence);
}

int fstat(int file, struct stat* status) {
  static auto real = Real<int (*)(int, struct stat*)>("fstat");
  if (const int error = FaultFor(k_fstat); error > 0) FAIL_WITH(error);
  return real(file, status);
}

ssize_t sendfile(int to, int from, off_t* offset, size_t count) {
  static auto real = Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  const int error = FaultFor(k_sendfile);
  if (error > 0) FAIL_WITH(error);
  return real(to, from, offset, error == kShort && count > 1 ? count / 2 : count);
}

int ftruncate(int file, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  if (const int error = FaultFor(k_ftruncate); error > 0) FAIL_WITH(error);
  return real(file, length);
}

int fcntl(int file, int command, ...) {
  static auto real = Real<int (*)(int, int, ...)>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  if (const int error = FaultFor(k_fcntl); error > 0) FAIL_WITH(error);
  return real(file, command, argument);
}

int close(int file) {
  static auto real = Real<int (*)(int)>("close");
  // As on Linux, a close that reports an error has released the descriptor.
  if (const int error = FaultFor(k_close); error > 0) {
    real(file);
    FAIL_WITH(error);
  }
  return real(file);
}

int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  if (const int error = FaultFor(k_unlink); error > 0) FAIL_WITH(error);
  return real(path);
}

int lstat(const char* path, struct stat* status) {
  static auto real = Real<int (*)(const char*, struct stat*)>("lstat");
  if (const int error = FaultFor(k_lstat); error > 0) FAIL_WITH(error);
  return real(path, status);
}

int stat(const char* path, struct stat* status) {
  static auto real = Real<int (*)(const char*, struct stat*)>("stat");
  if (const int error = FaultFor(k_stat); error > 0) FAIL_WITH(error);
  return real(path, status);
}

ssize_t readlink(const char* path, char* into, size_t capacity) {
  static auto real = Real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  if (const int error = FaultFor(k_readlink); error > 0) FAIL_WITH(error);
  return real(path, into, capacity);
}

int faccessat(int folder, const char* path, int mode, int flags) {
  static auto real = Real<int (*)(int, const char*, int, int)>("faccessat");
  if (const int error = FaultFor(k_faccessat); error > 0) FAIL_WITH(error);
  return real(folder, path, mode, flags);
}

int fchmod(int file, mode_t mode) {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (const int error = FaultFor(k_fchmod); error > 0) FAIL_WITH(error);
  return real(file, mode);
}

int fchown(int file, uid_t owner, gid_t group) {
  static auto real = Real<int (*)(int, uid_t, gid_t)>("fchown");
  if (const int error = FaultFor(k_fchown); error > 0) FAIL_WITH(error);
  return real(file, owner, group);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (const int error = FaultFor(k_linkat); error > 0) FAIL_WITH(error);
  return real(from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int error = FaultFor(k_renameat); error > 0) FAIL_WITH(error);
  return real(from_folder, from, to_folder, to);
}

int unlinkat(int folder, const char* path, int flags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  if (const int error = FaultFor(k_unlinkat); error > 0) FAIL_WITH(error);
  return real(folder, path, flags);
}

int futimens(int file, const struct timespec* times) {
  static auto real = Real<int (*)(int, const struct timespec*)>("futimens");
  if (const int error = FaultFor(k_futimens); error > 0) FAIL_WITH(error);
  return real(file, times);
}

}  // extern "C"
