/*
 * Holds the provider in one atomic pointer: compare-exchange lets only the first non-null one in,
 * and a query loads it once, then calls it on the asking thread.
 */
#include "storage/local/maintenance_progress.h"

#include <atomic>

namespace vesk::storage {
namespace {
std::atomic<MaintenanceProgressProvider> g_provider{nullptr};
}  // namespace

bool set_maintenance_progress_provider(MaintenanceProgressProvider provider) {
  MaintenanceProgressProvider expected = nullptr;
  return g_provider.compare_exchange_strong(expected, provider, std::memory_order_acq_rel);
}

std::shared_ptr<MaintenanceProgress> provided_maintenance_progress() {
  MaintenanceProgressProvider provider = g_provider.load(std::memory_order_acquire);
  return provider ? provider() : nullptr;
}

}  // namespace vesk::storage
