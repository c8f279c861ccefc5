/*
 * Holds the installed mute query and formats the records for replaced system errors. The overloads
 * for shared errors and error codes both end in the ErrorObject one, where the level and mute
 * checks stand.
 */
#include "error_set/error_log.h"

#include <atomic>

namespace vesk::error_set {
namespace {

std::atomic<ErrorLogMutedQuery> g_muted_query{nullptr};

}  // namespace

// The release store pairs with the acquire load below, so a thread that sees the query also sees
// what was written before its installation.
void set_error_log_muted_query(ErrorLogMutedQuery query) { g_muted_query.store(query, std::memory_order_release); }

bool error_log_muted() {
  const ErrorLogMutedQuery query = g_muted_query.load(std::memory_order_acquire);
  return query != nullptr && query();
}

void log_replaced_system_error(std::string_view prepared_text, const ErrorObject& system_error) {
  // Checked before any text is built here, so a suppressed record costs no formatting of the
  // system error.
  if (!base::log_level_passes(base::LogLevel::Error) || error_log_muted()) return;
  std::string record(prepared_text);
  record += ": ";
  system_error.write_display(record);
  record += " | ";
  system_error.write_debug(record);
  base::emit_log_record(static_cast<uint32_t>(base::LogLevel::Error), kErrorLogTarget, record);
}

void log_replaced_system_error(std::string_view prepared_text, const SharedError& system_error) {
  // The pointer must hold an error, as it is dereferenced even when the log is muted.
  log_replaced_system_error(prepared_text, *system_error);
}

void log_replaced_system_error(std::string_view prepared_text, std::error_code system_error) {
  log_replaced_system_error(prepared_text, IoError(system_error));
}

Traced<RealizeError> log_and_convert_revision_error(Traced<RealizeError> error) {
  return log_error(std::move(error));
}

}  // namespace vesk::error_set
