// The limits handed to a local store's maintenance when a repository is opened: how many index
// records and how many bytes it may keep, and how long eviction and compaction wait. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "storage/store_config.h"

namespace vesk::revision {

struct StoreMaintenanceSettings {
  std::optional<uint64_t> max_capacity;
  std::optional<uint64_t> max_size;
  std::optional<std::chrono::seconds> eviction_delay;
  std::optional<std::chrono::seconds> compaction_delay;

  friend bool operator==(const StoreMaintenanceSettings&, const StoreMaintenanceSettings&) = default;
};

// No maintenance at all when `maintenance_disabled` (the opening's marker) or `maintenance_off` (the
// call's option); the defaults (2,000,000 records, 30 s, 10 GiB, 50 s) without a `store` section;
// otherwise the section's keys, an absent key giving 0.
StoreMaintenanceSettings store_maintenance_settings(bool maintenance_disabled, bool maintenance_off,
                                                    const std::optional<storage::StoreConfig>& section);

}  // namespace vesk::revision
