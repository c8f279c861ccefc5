/*
 * Supplies the callbacks by which engine code reaches the call running on the current task, and
 * registers them together with the engine's other process-wide hooks. The callbacks defined here
 * look up the execution context each time they run, so installation captures nothing about a
 * particular call and one installation serves concurrent calls. Without a context they answer
 * neutrally (no settings, empty identity, false) or do nothing, rather than stopping the process.
 */
#include "api/context/engine_hooks.h"

#include <optional>
#include <string>
#include <utility>

#include "api/connection/engine_connection.h"
#include "api/context/execution_context.h"
#include "api/frame/call_repository.h"
#include "api/relay/relay_event_sink.h"
#include "error_set/error_log.h"
#include "revision/branch/branch_diff.h"
#include "revision/content/call_settings.h"
#include "revision/content/call_switches.h"
#include "revision/repository/remote_connection.h"
#include "base/call_event.h"
#include "notification/notification_client.h"
#include "storage/local/maintenance_progress.h"

namespace vesk::api {
namespace {

void send_to_running_call(const VeskEvent& event, std::shared_ptr<const void> owned) {
  const auto context = try_current_execution_context();
  // On this return `owned` is destroyed with the parameter, so the dropped event keeps nothing
  // alive.
  if (context == nullptr) return;
  context->relay().send(RelayMessage{event, std::move(owned), nullptr});
}

// The flush switch is the byte at offset 112 of the common record; the byte after it keeps content
// fetched from the server in the local store.
std::optional<revision::CallSettings> running_call_settings() {
  const auto context = try_current_execution_context();
  if (context == nullptr) return std::nullopt;
  // The reference points into the context, which the local shared pointer keeps alive; the strings
  // below are copied so that the settings can outlive it.
  const VeskCommonArgs& common = context->args().record();
  revision::CallSettings settings;
  settings.call_id = std::string(context->call_id());
  settings.flush_file = common.repository_task_flag != 0;
  settings.local_only = common.local != 0;
  settings.remote_only = common.remote != 0;
  settings.given_identity = std::string(context->args().identity());
  settings.offline = common.offline != 0;
  // Either argument is enough: dry_run 0 with unbounded_cache 1 still gives true.
  settings.no_store_maintenance = common.dry_run != 0 || common.unbounded_cache != 0;
  settings.keep_fetched_content = common.reserved3 != 0;
  settings.search_limit = common.search_limit;
  settings.search_nearest = common.search_nearest != 0;
  settings.filters_disabled = common.skip_filters != 0;
  return settings;
}

// An empty result means either that no call is running or that its identity is still unset;
// callers cannot tell the two apart.
std::string running_call_identity() {
  const auto context = try_current_execution_context();
  return context == nullptr ? std::string() : context->identity();
}

// Stores the identity in the context shared by the call's tasks, where running_call_identity finds
// it; outside a call the value is discarded.
void set_running_call_identity(std::string identity) {
  const auto context = try_current_execution_context();
  if (context != nullptr) context->set_identity(std::move(identity));
}

// Reads skip_filters, the same argument that sets filters_disabled in the call settings, so a
// change to how it is filled reaches both.
bool running_call_forces() {
  const auto context = try_current_execution_context();
  return context != nullptr && context->args().record().skip_filters != 0;
}

void mark_running_call_quiet() {
  const auto context = try_current_execution_context();
  if (context != nullptr) context->set_quiet();
}

bool running_call_muted_error_log() {
  const auto context = try_current_execution_context();
  return context != nullptr && context->quiet();
}

}  // namespace

// prepare_process_for_calls runs this under std::call_once before a context is built, so the hooks
// are in place when a call's first task looks for them.
void install_engine_hooks() {
  base::set_call_event_sender(&send_to_running_call);
  revision::set_call_settings_reader(&running_call_settings);
  revision::set_call_identity_access({&running_call_identity, &set_running_call_identity});
  revision::set_connect_job(&connect_repository_task);
  install_connection_opener();
  notification::register_remote_notification_clients();
  error_set::set_error_log_muted_query(&running_call_muted_error_log);
  revision::set_call_switch_hooks({&running_call_forces, &mark_running_call_quiet});
  revision::install_engine_three_way_diff();
  storage::set_maintenance_progress_provider(&relay_event_sink_for_running_call);
}

}  // namespace vesk::api
