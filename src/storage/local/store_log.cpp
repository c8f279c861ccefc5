/*
 * Hands log messages to one process-wide sink, set and called under the same mutex, so a sink must
 * not log through here itself.
 */
#include "storage/local/store_log.h"

#include <mutex>

namespace vesk::storage {
namespace {
std::mutex g_sink_mutex;
StoreLogSink g_sink;
}  // namespace

void set_store_log_sink(StoreLogSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void store_log(uint32_t level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_sink_mutex);
  if (g_sink) g_sink(level, target, message);
}

}  // namespace vesk::storage
