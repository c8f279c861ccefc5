// Two switches of the running call that engine code needs beyond its settings: whether the call
// forces (staging skips the ignore and view rules and stages again what is staged), and muting the
// call's error log after a step has reported a failure in its own way, so that it is not logged
// again on its way to the caller. The call frame installs the hooks once; outside a call, or before
// they are installed, the call does not force and marking does nothing. Thread-safe.
#pragma once

namespace vesk::revision {

struct CallSwitchHooks {
  bool (*forces)() = nullptr;
  void (*mark_quiet)() = nullptr;
};

// Stores the hooks; a later call replaces them.
void set_call_switch_hooks(CallSwitchHooks hooks);

bool current_call_forces();
void mark_current_call_quiet();

}  // namespace vesk::revision
