/*
 * Keeps one process-wide sink and threshold in atomics, so levels are tested and records emitted
 * without a lock.
 */
#include "storage/fragment/storage_log.h"

#include <atomic>

namespace vesk::storage {
namespace {
std::atomic<StorageLogSink> g_sink{nullptr};
std::atomic<uint32_t> g_threshold{UINT32_MAX};
}  // namespace

bool storage_log_passes(uint32_t level) { return g_threshold.load(std::memory_order_relaxed) <= level; }

void emit_storage_log(uint32_t level, std::string_view target, std::string_view message) {
  if (StorageLogSink sink = g_sink.load(std::memory_order_acquire)) sink(level, target, message);
}

void set_storage_log_sink(StorageLogSink sink, uint32_t threshold) {
  g_sink.store(sink, std::memory_order_release);
  // Without a sink the threshold is UINT32_MAX, so every lower level is turned away before its
  // text is formatted.
  g_threshold.store(sink ? threshold : UINT32_MAX, std::memory_order_relaxed);
}

}  // namespace vesk::storage
