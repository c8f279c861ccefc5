/*
 * Two drivers repeat compact step by step and hand the resume point each step returns to the next
 * one. An empty point means the run is over: the endless loop then sleeps and starts a new run,
 * while the one-shot driver returns. A failed step ends either driver.
 */
#include "storage/local/compactor_loop.h"

#include <string_view>

#include "base/log/log.h"
#include "base/runtime/interval.h"

namespace vesk::storage {
namespace {

constexpr std::string_view kCompactorTarget = "vesk_storage::maintenance";

// Logs the outcome of one step; true when another step follows at once.
bool log_step(const StoreResult<std::optional<uint64_t>>& stepped, std::optional<uint64_t>& resume) {
  if (!stepped) {
    VESK_LOG_WARN(kCompactorTarget, "Store compactor failed: {}", describe(stepped.error()));
    return false;
  }
  resume = *stepped;
  if (resume) {
    VESK_LOG_DEBUG(kCompactorTarget, "Store compactor completed a step, now at {}", *resume);
  } else {
    VESK_LOG_DEBUG(kCompactorTarget, "Store compactor finished");
  }
  // A finished run also returns true, with resume now empty, so each caller must test resume to
  // tell a finished run from an unfinished one.
  return true;
}

}  // namespace

Task<void> run_compactor_loop(std::weak_ptr<ImmutableStore> store, uint64_t max_size,
                              std::optional<std::chrono::milliseconds> delay) {
  const std::chrono::steady_clock::duration pause =
      delay ? std::chrono::steady_clock::duration(*delay) : std::chrono::steady_clock::duration(kDefaultCompactionDelay);
  VESK_LOG_DEBUG(kCompactorTarget, "Store compactor enforcing max size of {}", max_size);
  std::optional<uint64_t> resume;
  // A stored resume point skips the first sleep, so an interrupted run continues at once. The
  // strong reference ends with this statement and is not held through that sleep.
  if (auto held = store.lock()) resume = co_await held->compaction_resume_point();
  for (;;) {
    if (!resume) co_await base::sleep_for(pause);
    auto held = store.lock();
    if (!held) break;
    std::shared_ptr<MaintenanceProgress> no_reporter;
    auto stepped = co_await held->compact(max_size, resume, false, no_reporter);
    held.reset();
    if (!log_step(stepped, resume)) break;
  }
  VESK_LOG_DEBUG(kCompactorTarget, "Store compactor exiting");
}

Task<void> run_compaction_to_end(std::shared_ptr<ImmutableStore> store, uint64_t max_size, bool durable,
                                 std::shared_ptr<MaintenanceProgress> progress) {
  if (max_size == 0) co_return;
  std::optional<uint64_t> resume = co_await store->compaction_resume_point();
  for (;;) {
    auto stepped = co_await store->compact(max_size, resume, durable, progress);
    if (!log_step(stepped, resume) || !resume) break;
  }
  VESK_LOG_DEBUG(kCompactorTarget, "Store compactor done");
}

}  // namespace vesk::storage
