// How eviction and compaction runs tell an operation's caller what they do: six reports of one count
// each. A process-wide provider, installed once, yields the reporter bound to the operation that is
// running. Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk::storage {

class MaintenanceProgress {
 public:
  virtual ~MaintenanceProgress() = default;

  virtual void eviction_started(uint64_t max_capacity) = 0;
  virtual void eviction_progress(uint64_t evicted) = 0;
  virtual void eviction_finished(uint64_t evicted) = 0;
  virtual void compaction_started(uint64_t max_size) = 0;
  virtual void compaction_progress(uint64_t reclaimed) = 0;
  virtual void compaction_finished(uint64_t reclaimed) = 0;
};

using MaintenanceProgressProvider = std::shared_ptr<MaintenanceProgress> (*)();

// Stores `provider` when none is stored yet; true when this call stored it.
bool set_maintenance_progress_provider(MaintenanceProgressProvider provider);
// The reporter the provider gives for the running operation; none without a provider.
std::shared_ptr<MaintenanceProgress> provided_maintenance_progress();

}  // namespace vesk::storage
