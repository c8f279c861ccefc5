// Pack-file compaction of the local content store. A step works on a run of groups in parallel, one
// task per group: the size eviction drops the payload locations of the least recently used entries
// of a group over its share of the budget, then each pack file of the group is sealed, the payloads
// that records still point at are copied out, the records repointed and the file emptied. A file is
// emptied only once every payload it holds is copied and the buckets naming the copies are durable.
// Steps of one store never overlap; a group being compacted does not fan out meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "storage/concurrency/async.h"
#include "storage/local/immutable_store.h"

namespace vesk::storage {

// The file in the store root that names the group an interrupted run continues at.
inline constexpr const char* kCompactionResumeFile = "compact";

// `max_size` × `percent` ÷ 100, exact for every `max_size`.
uint64_t compaction_store_target(uint64_t max_size, uint64_t percent);

class StoreCompaction {
 public:
  static Task<StoreResult<std::optional<uint64_t>>> step(std::shared_ptr<LocalImmutableStore> store,
                                                         uint64_t max_size, std::optional<uint64_t> resume,
                                                         bool durable, std::shared_ptr<MaintenanceProgress> progress);
  static Task<std::optional<uint64_t>> resume_point(std::shared_ptr<LocalImmutableStore> store);
  // Blocking: reads the store's resume file into the store, for its opening.
  static void load_resume_point(LocalImmutableStore& store);

 private:
  class GroupRun;

  static Task<StoreResult<std::optional<uint64_t>>> run_step(std::shared_ptr<LocalImmutableStore> store,
                                                             uint64_t max_size, std::optional<uint64_t> resume,
                                                             bool durable,
                                                             std::shared_ptr<MaintenanceProgress> progress);
  // False when the group could not be opened.
  static Task<bool> group_task(std::shared_ptr<LocalImmutableStore> store, uint8_t group, uint64_t group_target,
                               bool durable, std::shared_ptr<MaintenanceProgress> progress);
  static void write_resume_point(LocalImmutableStore& store, uint64_t next_group);
  static std::optional<uint64_t> read_resume_point(const LocalImmutableStore& store);
};

}  // namespace vesk::storage
