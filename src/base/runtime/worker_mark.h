// The mark of the runtime's worker threads. A worker runs the coroutines of every call, so a
// blocking file-system call on it stalls every task queued behind it: such calls go to the blocking
// pool. The test builds check every one of them against this mark (tests/support/
// blocking_call_check.cpp asks vesk_test_blocking_call_forbidden); a worker that runs a host's code,
// or makes a call allowed by name, is not held to it.
#pragma once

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

// While it lives, the calling worker may call the blocking file-system function named `function`
// (its C library name, e.g. "pread"): for a call that is known not to wait for a disk, whose reason
// the caller states beside it.
class WorkerCallAllowed {
 public:
  explicit WorkerCallAllowed(const char* function);
  ~WorkerCallAllowed();
  WorkerCallAllowed(const WorkerCallAllowed&) = delete;
  WorkerCallAllowed& operator=(const WorkerCallAllowed&) = delete;

 private:
  const char* previous_;
};

}  // namespace vesk::base
