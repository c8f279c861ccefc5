/*
 * Works out how many threads the three pools get. compute_thread_budget() takes the processor
 * count, which is the smaller of affinity mask and cgroup quota, and a cap from the environment or
 * else the stored limit. thread_budget_for() then scales the default sizes down when their sum
 * exceeds the cap. Each pool keeps at least 2 threads, so a cap below 6 still gives 6.
 */
#include "base/runtime/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/log/log.h"
#include "base/utf8.h"

namespace vesk::base {
namespace {

constexpr const char* kThreadBudgetLogTarget = "vesk_base::runtime";

constinit std::once_flag limit_once;
constinit std::atomic<bool> limit_stored{false};
constinit uint64_t limit_value = 0;

uint64_t affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<uint64_t>(CPU_COUNT(&set));
}

// The cgroup v2 CPU quota rounded up to whole processors, or 0 when there is none.
uint64_t read_quota_cpus() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string quota;
  uint64_t period = 0;
  // The first field is read as text because it may be the word "max", which means no quota.
  if (!(file >> quota >> period) || quota == "max" || period == 0) return 0;
  uint64_t quota_value = 0;
  auto [end, error] = std::from_chars(quota.data(), quota.data() + quota.size(), quota_value);
  if (error != std::errc() || quota_value == 0) return 0;
  // Rounded up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2 processors.
  return std::max<uint64_t>(1, (quota_value + period - 1) / period);
}

// Read once, by the thread that builds the first runtime: the pools are sized once, and the compute
// pool, which is built on a worker, then reads no file there.
uint64_t quota_cpus() {
  static const uint64_t quota = read_quota_cpus();
  return quota;
}

// Removes one thread from the largest share above 2 (ties to the later pool) while over the limit.
void trim_to_limit(std::array<uint64_t, 3>& shares, uint64_t limit) {
  while (shares[0] + shares[1] + shares[2] > limit) {
    int largest = -1;
    for (int i = 0; i < 3; ++i) {
      if (shares[i] > 2 && (largest < 0 || shares[i] >= shares[largest])) largest = i;
    }
    // No share is above 2 any more, so the sum stays over the limit.
    if (largest < 0) return;
    --shares[largest];
  }
}

// Hands the missing threads out by largest remainder (ties to the later pool), one per pool at most.
void fill_to_limit(std::array<uint64_t, 3>& shares, std::array<uint64_t, 3> remainders,
                   uint64_t limit) {
  uint64_t total = shares[0] + shares[1] + shares[2];
  while (total < limit) {
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
      if (remainders[i] >= remainders[largest]) largest = i;
    }
    // A used remainder is set to zero, so zero as the largest means no pool has a claim left.
    if (remainders[largest] == 0) return;
    ++shares[largest];
    remainders[largest] = 0;
    ++total;
  }
}

}  // namespace

uint64_t available_cpus() {
  uint64_t cpus = affinity_cpus();
  uint64_t quota = quota_cpus();
  // An affinity count of 0 means unknown, and then the quota alone decides.
  if (quota != 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return cpus == 0 ? 1 : cpus;
}

std::optional<uint64_t> parse_env_unsigned(std::string_view text) {
  // from_chars accepts no plus sign, so it is removed first. A lone "+" keeps it and fails the
  // digit test below.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is refused like 0 rather than clamped.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<uint64_t> read_env_unsigned(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return parse_env_unsigned(value);
}

ThreadBudget thread_budget_for(uint64_t cpus, std::optional<uint64_t> limit) {
  std::array<uint64_t, 3> defaults = {std::max<uint64_t>(cpus, 2), std::min<uint64_t>(2 * cpus + 2, 128),
                                      std::max<uint64_t>(cpus > 0 ? cpus - 1 : 0, 2)};
  uint64_t total = defaults[0] + defaults[1] + defaults[2];
  if (!limit || *limit == 0 || total <= *limit) return {defaults[0], defaults[1], defaults[2]};
  std::array<uint64_t, 3> shares{};
  std::array<uint64_t, 3> remainders{};
  for (int i = 0; i < 3; ++i) {
    // With 8 processors the defaults are 8, 18 and 7, in total 33. A limit of 16 gives 128/33 = 3,
    // 288/33 = 8 and 112/33 = 3, with remainders 29, 24 and 13; the two missing threads go to the
    // first two pools, which makes 4, 9 and 3.
    shares[i] = std::max<uint64_t>(2, *limit * defaults[i] / total);
    remainders[i] = *limit * defaults[i] % total;
  }
  if (shares[0] + shares[1] + shares[2] > *limit) {
    // The floor of 2 can push the sum over: the same defaults under a limit of 6 give 2, 3 and 2,
    // and the middle pool gives one up.
    trim_to_limit(shares, *limit);
  } else {
    fill_to_limit(shares, remainders, *limit);
  }
  return {shares[0], shares[1], shares[2]};
}

ThreadBudget compute_thread_budget() {
  std::optional<uint64_t> limit = read_env_unsigned("VESK_MAX_THREADS");
  if (!limit) limit = stored_thread_limit();
  return thread_budget_for(available_cpus(), limit);
}

bool set_thread_limit(uint64_t limit) {
  bool stored = false;
  // A limit of 0 also uses up the single store, and thread_budget_for() then treats it as no
  // limit.
  std::call_once(limit_once, [&] {
    limit_value = limit;
    // The value is written before this release store, so a reader whose acquire load sees the flag
    // also sees the value.
    limit_stored.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::optional<uint64_t> stored_thread_limit() {
  if (!limit_stored.load(std::memory_order_acquire)) return std::nullopt;
  return limit_value;
}

uint64_t pool_size_from_env(const char* name, uint64_t fallback) {
  std::optional<uint64_t> value = read_env_unsigned(name);
  if (!value) return fallback;
  if (*value > kMaxPoolThreads) {
    VESK_LOG_WARN(kThreadBudgetLogTarget, "{} is {}, using {} threads", name, *value, kMaxPoolThreads);
    return kMaxPoolThreads;
  }
  return *value;
}

}  // namespace vesk::base
