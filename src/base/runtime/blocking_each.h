// Running several blocking jobs at once from a task and resuming once all of them have ended.
#pragma once

#include <functional>
#include <vector>

#include <asio/awaitable.hpp>

namespace vesk::base {

// Runs every job on the blocking pool at once and resumes once the last has ended; what the first
// failing job threw is rethrown. Like run_blocking, the wait is never cut short by an abort of the
// awaiting task, so the jobs may write into that task's memory.
asio::awaitable<void> run_blocking_each(std::vector<std::function<void()>> jobs);
// The same behind the other jobs, as run_blocking_behind: for work that may run ahead of the steps
// that wait on it, such as a walk's listings of the directories it will enter.
asio::awaitable<void> run_blocking_each_behind(std::vector<std::function<void()>> jobs);

}  // namespace vesk::base
