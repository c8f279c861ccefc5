// The thread budget: how many worker, blocking and compute threads the runtime uses, from the
// processor count, the per-pool variables and an optional cap on their sum. Pure computations plus a
// write-once process-wide limit; all functions are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::base {

struct ThreadBudget {
  uint64_t worker = 0;
  uint64_t blocking = 0;
  uint64_t compute = 0;

  bool operator==(const ThreadBudget&) const = default;
};

// Processors available to the process (affinity mask and cgroup CPU quota respected); 1 if unknown.
uint64_t available_cpus();

// An unsigned decimal from the environment ("+" prefix allowed); absent when unset, invalid or 0.
std::optional<uint64_t> read_env_unsigned(const char* name);
// The parsing rule of read_env_unsigned, for a text.
std::optional<uint64_t> parse_env_unsigned(std::string_view text);

// The budget for `cpus` processors under `limit` (none or 0: no limit).
ThreadBudget thread_budget_for(uint64_t cpus, std::optional<uint64_t> limit);
// The budget from available_cpus(), VESK_MAX_THREADS or else the stored limit.
ThreadBudget compute_thread_budget();

// Stores the process-wide limit once; true when this call stored it.
bool set_thread_limit(uint64_t limit);
std::optional<uint64_t> stored_thread_limit();

// A pool size from its variable (VESK_WORKER_THREADS, ...) or else `fallback`; values above
// kMaxPoolThreads are clamped with a warning record.
inline constexpr uint64_t kMaxPoolThreads = 1024;
uint64_t pool_size_from_env(const char* name, uint64_t fallback);

}  // namespace vesk::base
