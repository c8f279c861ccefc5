// Lets the times of files written a moment ago age past the point where a scan trusts them: a file
// whose modification or change time is too recent gets no time record, so a test that expects one
// waits first.
#pragma once

#include <chrono>
#include <thread>

namespace vesk::revision::testing {

inline void let_times_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

}  // namespace vesk::revision::testing
