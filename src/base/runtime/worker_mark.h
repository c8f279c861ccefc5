// The mark of the runtime's worker threads. A worker runs the coroutines of every call, so a
// blocking file-system call on it stalls every task queued behind it: such calls go to the blocking
// pool. The test builds check every one of them against this mark (tests/support/
// blocking_call_check.cpp asks vesk_test_blocking_call_forbidden); a worker that runs a host's code,
// or makes a call allowed by name, is not held to it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace vesk::base {

// Marks the calling thread as one of the runtime's workers for the rest of its life.
void mark_runtime_worker_thread();

// While it lives, the calling thread runs a host's code, which may block as the host likes.
class HostCodeRegion {
 public:
  HostCodeRegion();
  ~HostCodeRegion();
  HostCodeRegion(const HostCodeRegion&) = delete;
  HostCodeRegion& operator=(const HostCodeRegion&) = delete;

 private:
  bool previous_;
};

// While it lives, the calling worker may call the blocking file-system functions named (their C
// library names, e.g. "pread"; at most kMaxNames): for a deliberate call that is cheap, whose reason
// the caller states beside it.
class WorkerCallAllowed {
 public:
  static constexpr size_t kMaxNames = 4;
  explicit WorkerCallAllowed(std::initializer_list<const char*> functions);
  ~WorkerCallAllowed();
  WorkerCallAllowed(const WorkerCallAllowed&) = delete;
  WorkerCallAllowed& operator=(const WorkerCallAllowed&) = delete;

  bool allows(const char* function) const;

 private:
  std::array<const char*, kMaxNames> functions_{};
  const WorkerCallAllowed* previous_;
};

}  // namespace vesk::base
