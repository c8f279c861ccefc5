#include "error_set/error_log.h"

#include <atomic>

namespace vesk::error_set {
namespace {

std::atomic<ErrorLogMutedQuery> g_muted_query{nullptr};

}  // namespace

void set_error_log_muted_query(ErrorLogMutedQuery query) { g_muted_query.store(query, std::memory_order_release); }

bool error_log_muted() {
  const ErrorLogMutedQuery query = g_muted_query.load(std::memory_order_acquire);
  return query != nullptr && query();
}

Traced<RealizeError> log_and_convert_revision_error(Traced<RealizeError> error) {
  return log_error(std::move(error));
}

}  // namespace vesk::error_set
