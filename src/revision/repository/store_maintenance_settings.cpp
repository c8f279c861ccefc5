/*
 * Picks one of three outcomes for a store's maintenance limits: unset, built-in defaults or
 * configured values.
 */
#include "revision/repository/store_maintenance_settings.h"

namespace vesk::revision {
namespace {

// The cast drops the fraction: 1,500 ms becomes 1 s, and 999 ms becomes 0, the same as an absent
// delay.
std::chrono::seconds whole_seconds(const std::optional<std::chrono::milliseconds>& delay) {
  return std::chrono::duration_cast<std::chrono::seconds>(delay.value_or(std::chrono::milliseconds(0)));
}

}  // namespace

StoreMaintenanceSettings store_maintenance_settings(bool maintenance_disabled, bool maintenance_off,
                                                    const std::optional<storage::StoreConfig>& section) {
  // Leaves all four fields empty, which differs from a section without keys, where they hold 0.
  if (maintenance_disabled || maintenance_off) return {};
  if (!section) {
    return StoreMaintenanceSettings{2'000'000, 10'737'418'240ULL, std::chrono::seconds(30), std::chrono::seconds(50)};
  }
  return StoreMaintenanceSettings{section->max_capacity.value_or(0), section->max_size.value_or(0),
                                  whole_seconds(section->eviction_delay), whole_seconds(section->compaction_delay)};
}

}  // namespace vesk::revision
