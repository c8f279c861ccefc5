// The optional progress reporter of eviction and compaction runs: six notices, each carrying one
// number, that the reporter's owner turns into events of the operation that started the run.
// Implementations must be thread-safe: compaction reports from several group tasks at once.
#pragma once

#include <cstdint>

namespace vesk::storage {

class MaintenanceProgress {
 public:
  virtual ~MaintenanceProgress() = default;

  virtual void eviction_started(uint64_t max_capacity) = 0;
  virtual void eviction_progress(uint64_t evicted) = 0;
  virtual void eviction_finished(uint64_t total_evicted) = 0;
  virtual void compaction_started(uint64_t max_size) = 0;
  // Bytes reclaimed from one group.
  virtual void compaction_progress(uint64_t reclaimed) = 0;
  // Bytes reclaimed by the whole run.
  virtual void compaction_finished(uint64_t reclaimed) = 0;
};

}  // namespace vesk::storage
