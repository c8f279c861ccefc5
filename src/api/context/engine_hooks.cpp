#include "api/context/engine_hooks.h"

#include <optional>
#include <string>
#include <utility>

#include "api/context/execution_context.h"
#include "api/frame/call_repository.h"
#include "error_set/error_log.h"
#include "revision/content/call_settings.h"
#include "revision/repository/remote_connection.h"
#include "base/call_event.h"

namespace vesk::api {
namespace {

void send_to_running_call(const VeskEvent& event, std::shared_ptr<const void> owned) {
  const auto context = try_current_execution_context();
  if (context == nullptr) return;
  context->relay().send(RelayMessage{event, std::move(owned), nullptr});
}

// The flush switch is the byte at offset 112 of the common record.
std::optional<revision::CallSettings> running_call_settings() {
  const auto context = try_current_execution_context();
  if (context == nullptr) return std::nullopt;
  const VeskCommonArgs& common = context->args().record();
  return revision::CallSettings{std::string(context->call_id()), common.repository_task_flag != 0, common.local != 0,
                                common.remote != 0};
}

bool running_call_muted_error_log() {
  const auto context = try_current_execution_context();
  return context != nullptr && context->quiet();
}

}  // namespace

void install_engine_hooks() {
  base::set_call_event_sender(&send_to_running_call);
  revision::set_call_settings_reader(&running_call_settings);
  revision::set_connect_job(&connect_repository_task);
  error_set::set_error_log_muted_query(&running_call_muted_error_log);
}

}  // namespace vesk::api
