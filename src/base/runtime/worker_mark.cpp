#include "base/runtime/worker_mark.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/runtime/blocking_check_config.h"
#include "base/runtime/worker_growth.h"

namespace vesk::base {
namespace {

constinit thread_local bool marked_worker_thread = false;
constinit thread_local bool worker_runs_host_code = false;
constinit thread_local const WorkerCallAllowed* worker_allowed_calls = nullptr;

}  // namespace

void mark_runtime_worker_thread() { marked_worker_thread = true; }

HostCodeRegion::HostCodeRegion() : previous_(std::exchange(worker_runs_host_code, true)) {
  if (!previous_) detail::host_code_begins();
}

HostCodeRegion::~HostCodeRegion() {
  if (!previous_) detail::host_code_ends();
  worker_runs_host_code = previous_;
}

WorkerCallAllowed::WorkerCallAllowed(std::initializer_list<const char*> functions)
    : previous_(std::exchange(worker_allowed_calls, this)) {
  std::copy_n(functions.begin(), std::min(functions.size(), kMaxNames), functions_.begin());
}

WorkerCallAllowed::~WorkerCallAllowed() { worker_allowed_calls = previous_; }

bool WorkerCallAllowed::allows(const char* function) const {
  for (const char* name : functions_) {
    if (name != nullptr && std::strcmp(name, function) == 0) return true;
  }
  return false;
}

}  // namespace vesk::base

// The test builds' check of blocking calls asks this for every blocking file-system call: nonzero
// when the calling thread is a worker that runs the library's code and `function` is not allowed
// there. Only the builds that run the check (VESK_BLOCKING_CHECK) have it, and export it.
#if VESK_BLOCKING_CHECK
extern "C" __attribute__((visibility("default"))) int vesk_test_blocking_call_forbidden(const char* function) {
  using namespace vesk::base;
  if (!marked_worker_thread || worker_runs_host_code) return 0;
  return worker_allowed_calls == nullptr || !worker_allowed_calls->allows(function) ? 1 : 0;
}
#endif
