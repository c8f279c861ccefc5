// Reports a blocking file-system call that a runtime worker made (blocking_call_check.c finds them):
// the running test fails with the function's name, and the call's stack goes to the standard error,
// once per stack and test, for at most kStacksPerTest stacks of one test. Outside a test the process
// ends, since nothing else would see the report.
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

constexpr int kMaxFrames = 48;
constexpr size_t kStacksPerTest = 8;

struct Reported {
  std::mutex lock;
  const testing::TestInfo* test = nullptr;
  std::set<std::vector<void*>> stacks;
};

Reported& reported() {
  static auto* state = new Reported;
  return *state;
}

// True when `stack` was not reported yet in `test` and the test's reports are not all used up.
bool first_report(Reported& state, const testing::TestInfo* test, std::vector<void*> stack) {
  if (state.test != test) {
    state.test = test;
    state.stacks.clear();
  }
  if (state.stacks.size() >= kStacksPerTest) return false;
  return state.stacks.insert(std::move(stack)).second;
}

void print_stack(void* const* frames, int depth) {
  if (__sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
  } else {
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
}

}  // namespace

extern "C" void vesk_test_report_blocking_call(const char* function) {
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  {
    // One report at a time, so that the stacks of calls on several workers do not interleave.
    auto& state = reported();
    std::lock_guard guard(state.lock);
    if (!first_report(state, test, std::vector<void*>(frames, frames + depth))) return;
    std::fprintf(stderr, "blocking file-system call %s on a runtime worker, from:\n", function);
    print_stack(frames, depth);
  }
  if (test == nullptr) std::abort();
  ADD_FAILURE() << "blocking file-system call " << function
                << " on a runtime worker (its stack is on the standard error)";
}
