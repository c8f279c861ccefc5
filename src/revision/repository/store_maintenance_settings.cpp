#include "revision/repository/store_maintenance_settings.h"

namespace vesk::revision {

StoreMaintenanceSettings store_maintenance_settings(bool maintenance_disabled, bool maintenance_off,
                                                    const std::optional<StoreSection>& section) {
  if (maintenance_disabled || maintenance_off) return {};
  if (!section) {
    return StoreMaintenanceSettings{2'000'000, 10'737'418'240ULL, std::chrono::seconds(30), std::chrono::seconds(50)};
  }
  return StoreMaintenanceSettings{section->max_capacity.value_or(0), section->max_size.value_or(0),
                                  std::chrono::seconds(section->eviction_delay.value_or(0)),
                                  std::chrono::seconds(section->compaction_delay.value_or(0))};
}

}  // namespace vesk::revision
