// The order of a copy's life, and so the promise (destination.h), over the
// steps each system supplies (destination_steps.h): nothing touches the
// older copy but the one rename that replaces it with the whole new one,
// and every failure and stop before that rename removes the new file.
#include "destination.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "destination_steps.h"
#include "paths.h"
#include "stop.h"

namespace {

// The copy being written. Set up while stops are blocked and `guarding` is
// false, so that a stop sees either no copy or one that is open.
DestinationFile copy;
std::atomic<bool> guarding{false};

// The stop action: removes the new file's name, where it has one, and says
// so when it cannot. A new file without a name goes with the process.
void DiscardOnStop() {
  if (!guarding.load() || !copy.named) return;
  if (Failed(RemoveNewFileName(&copy))) {
    WriteOnStop(copy.removal_failure, copy.removal_failure_length);
  }
}

// Everything OpenDestination does, up to the making of the file the copy is
// written to: the first step that does not go on ends it.
CopyOpening OpenCopy(int source) {
  bool dangling = false;
  const SystemError found = FindCopyTarget(&copy, &dangling);
  if (dangling) return {CopyStatus::kDanglingLink, kSucceeded};
  if (Failed(found)) return {CopyStatus::kFailed, found};
  if (copy.kind != CopyKind::kNew && source >= 0) {
    FileFacts source_facts;
    const SystemError described = DescribeFile(source, &source_facts);
    if (Failed(described)) return {CopyStatus::kFailed, described};
    if (IsSameFile(copy.target_facts, source_facts)) return {CopyStatus::kSameAsSource, kSucceeded};
  }
  // The last moment at which a stop finds nothing made.
  if (IsStopPending()) return {CopyStatus::kStopped, kSucceeded};
  const SystemError opened =
      copy.kind == CopyKind::kDirect ? OpenDirectCopy(&copy) : MakeNewFile(&copy);
  return {Failed(opened) ? CopyStatus::kFailed : CopyStatus::kOpened, opened};
}

// A 32-bit FNV-1a hash of `text`: a cut name's mark.
uint32_t HashOf(const char* text) {
  uint32_t hash = 2166136261u;
  for (const char* at = text; *at != '\0'; ++at) {
    hash = (hash ^ static_cast<unsigned char>(*at)) * 16777619u;
  }
  return hash;
}

}  // namespace

bool FormNewFileName(const char* target, unsigned long process, int attempt, char* name,
                     size_t capacity) {
  // The longest name of a file most file systems take, in bytes (on
  // Windows in UTF-16 units, of which a byte of UTF-8 makes one at most).
  constexpr size_t kLongestName = 255;
  char suffix[48];
  const int suffix_length =
      snprintf(suffix, sizeof(suffix), ".%lu-%d.tracestamp-new", process, attempt);
  const char* const last = FileNameOf(target);
  const int folder_length = static_cast<int>(last - target);
  size_t kept = strlen(last);
  int length;
  if (kept + static_cast<size_t>(suffix_length) <= kLongestName) {
    length = snprintf(name, capacity, "%s%s", target, suffix);
  } else {
    // Cut where a character begins, and marked by the whole name's hash, so
    // that copies of long names alike get new files of names apart.
    constexpr size_t kMarkLength = 9;  // "~" and eight hexadecimal digits
    kept = kLongestName - static_cast<size_t>(suffix_length) - kMarkLength;
    while (kept > 0 && (static_cast<unsigned char>(last[kept]) & 0xC0) == 0x80) --kept;
    length = snprintf(name, capacity, "%.*s%.*s~%08x%s", folder_length, target,
                      static_cast<int>(kept), last, static_cast<unsigned>(HashOf(last)), suffix);
  }
  return length > 0 && static_cast<size_t>(length) < capacity;
}

CopyOpening OpenDestination(const char* path, int source, const char* removal_failure,
                            size_t length, int* file) {
  BlockStops();
  RegisterStopAction(DiscardOnStop);
  copy.path = path;
  copy.removal_failure = removal_failure;
  copy.removal_failure_length = length;
  copy.kind = CopyKind::kNew;
  copy.target[0] = '\0';
  copy.target_facts = {};
  copy.folder = -1;
  copy.file = -1;
  copy.new_path[0] = '\0';
  copy.named = false;
  const CopyOpening opening = OpenCopy(source);
  if (opening.status == CopyStatus::kOpened) {
    guarding.store(true);
    *file = copy.file;
  } else {
    EndCopySteps(&copy);
  }
  LetStopsIn();
  return opening;
}

bool CanRewindDestination() { return copy.kind != CopyKind::kDirect; }

CopyFinish FinishDestination(bool complete) {
  BlockStops();
  CopyFinish finish = {FinishStatus::kKept, kSucceeded, kSucceeded, nullptr};
  if (copy.kind == CopyKind::kDirect) {
    // A device or pipe keeps what was written to it, whatever came of it.
    if (complete) {
      finish.error = CloseFile(copy.file);
    } else {
      CloseFailedCopy(&copy);
    }
    if (!complete || Failed(finish.error)) finish.status = FinishStatus::kDiscarded;
  } else {
    // A stop that came while the copy was written leaves the older copy.
    const bool put = complete && !IsStopPending();
    if (put) {
      finish.error = PutNewFileInPlace(&copy);
    } else {
      CloseFailedCopy(&copy);
    }
    if (!put || Failed(finish.error)) {
      finish.status = FinishStatus::kDiscarded;
      if (copy.named) finish.discard_error = RemoveNewFileName(&copy);
      if (Failed(finish.discard_error)) {
        finish.status = FinishStatus::kLeftBehind;
        finish.left_behind = copy.new_path;
      }
    }
  }
  guarding.store(false);
  EndCopySteps(&copy);
  LetStopsIn();
  return finish;
}
