// What the faulty table keeps on every platform: the plan, the counts and
// what was caught.
#include "system_call_faults.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The size of `counts`, which CountCall indexes unchecked; the constructor aborts when the table
// has more entries.
constexpr int kMostCalls = 32;

struct Planned {
  PlannedFault fault;
  int index;
};

std::vector<Planned> plan;  // changed only between runs of the tool
std::atomic<long> counts[kMostCalls];
bool without_unnamed_files_now = false;
std::mutex caught_mutex;
// Indexed by descriptor, 1 for output and 2 for errors; 0 stays unused. Guarded by `caught_mutex`.
std::string caught[3];

int IndexOf(const std::string& call) {
  const std::vector<std::string> names = SystemCallNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == call) return static_cast<int>(i);
  }
  // A plan that names no call would quietly test nothing.
  std::fprintf(stderr, "no system call named %s in the table\n", call.c_str());
  std::abort();
}

}  // namespace

// The atomic increment gives each call its own number, so with threads racing a fault planned at 3
// still meets exactly one call. Of two faults planned for the same call and number, the first is
// given. The pointer is into `plan` and holds only until the next Plan.
const PlannedFault* CountCall(int index) {
  const long n = ++counts[index];
  for (const Planned& planned : plan) {
    if (planned.index == index && planned.fault.at == n) return &planned.fault;
  }
  return nullptr;
}

bool WithoutUnnamedFiles() { return without_unnamed_files_now; }

void CatchOutput(int file, const void* data, size_t length) {
  const std::lock_guard<std::mutex> lock(caught_mutex);
  caught[file].append(static_cast<const char*>(data), length);
}

FaultyCalls::FaultyCalls() {
  if (SystemCallNames().size() > kMostCalls) std::abort();  // more calls than counts
  // Before the swap, so that the first call through the faulty table finds an empty plan and zero
  // counts.
  Plan({});
  PutFaultyCallsInPlace();
}

FaultyCalls::~FaultyCalls() {
  // First, so that calls go to the real table again before the plan is emptied.
  PutRealCallsBack();
  Plan({});
  without_unnamed_files_now = false;
}

// Leaves the setting of SetWithoutUnnamedFiles as it is; only the destructor resets that.
void FaultyCalls::Plan(const std::vector<PlannedFault>& faults) {
  plan.clear();
  for (const PlannedFault& fault : faults) plan.push_back({fault, IndexOf(fault.call)});
  for (std::atomic<long>& count : counts) count = 0;
  const std::lock_guard<std::mutex> lock(caught_mutex);
  caught[1].clear();
  caught[2].clear();
}

void FaultyCalls::SetWithoutUnnamedFiles(bool without_unnamed_files) {
  without_unnamed_files_now = without_unnamed_files;
}

// Aborts, through IndexOf, on a name the table lacks, rather than giving 0.
long FaultyCalls::CountOf(const std::string& call) const { return counts[IndexOf(call)]; }

std::string FaultyCalls::CaughtOutput() const {
  // Held while the copy is made, as a write in another thread may be appending.
  const std::lock_guard<std::mutex> lock(caught_mutex);
  return caught[1];
}

std::string FaultyCalls::CaughtErrors() const {
  const std::lock_guard<std::mutex> lock(caught_mutex);
  return caught[2];
}
