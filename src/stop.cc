// The stop actions, which both platforms' handlers run.
#include "stop.h"

#include <atomic>

namespace {

constexpr int kMaxStopActions = 4;
std::atomic<StopAction> actions[kMaxStopActions];
std::atomic<int> action_count{0};
std::atomic<bool> stopped{false};  // the first stop has begun

}  // namespace

void RegisterStopAction(StopAction action) {
  // The action is in place before the count shows it, so a stop that
  // reads the count finds every action it counts.
  const int index = action_count.load();
  for (int known = 0; known < index; ++known) {
    if (actions[known].load() == action) return;
  }
  if (index == kMaxStopActions) return;
  actions[index].store(action);
  action_count.store(index + 1);
}

bool RunStopActions() {
  if (stopped.exchange(true)) return false;
  for (int index = action_count.load() - 1; index >= 0; --index) actions[index].load()();
  return true;
}
