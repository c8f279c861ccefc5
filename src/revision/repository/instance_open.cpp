#include "revision/repository/instance_open.h"

#include <utility>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "revision/path/resolve.h"
#include "revision/repository/instance_id.h"

namespace vesk::revision {
namespace {

using error_set::InstanceError;

constexpr std::string_view kInstanceTarget = "vesk_revision::instance";
constexpr std::string_view kRepositoryTarget = "vesk_revision::repository";

asio::awaitable<IoResult<base::Id16>> read_id_file_blocking_step(std::filesystem::path path) {
  auto step = [path = std::move(path)] { return revision::read_id_file(path); };
  base::TaskContext context = base::try_current_task_context();
  auto read = co_await run_blocking_in_context(std::move(context), std::move(step));
  if (!read) co_return std::unexpected(IoError::other(read.error().message));
  co_return std::move(*read);
}

// The id file's id; none when there is none yet. A file too short to hold an id is an error: its
// working copy had an id, and a new one would orphan what the stores recorded under the old.
asio::awaitable<InstanceResult<std::optional<base::Id16>>> stored_instance_id(const InstanceIdRequest& request) {
  std::optional<IoResult<base::Id16>> read = request.id_file;
  if (!read) read = co_await read_id_file_blocking_step(instance_id_file_path(request.repository_dir));
  if (*read) co_return std::optional(**read);
  const IoError& failure = read->error();
  if (!failure.is_not_found()) {
    co_return std::unexpected(error_set::trace_error_with_message<InstanceError>(
        error_set::new_string_error(failure.text()), "failed to read instance ID"));
  }
  if (!request.disk_access) {
    co_return std::unexpected(
        error_set::internal_from_text<InstanceError>("Repository requires migration, open with disk access first"));
  }
  co_return std::optional<base::Id16>();
}

}  // namespace

asio::awaitable<std::optional<base::Id16>> recover_instance_id(RepositoryRef stores, std::string path) {
  const std::string own = normalize_path_text(std::move(path));
  auto listed = co_await list_instances(std::move(stores));
  if (listed) {
    for (InstanceRecord& record : *listed) {
      if (record.id == base::Id16{} || normalize_path_text(std::move(record.path)) != own) continue;
      VESK_LOG_DEBUG(kInstanceTarget, "Recovered instance ID {} from path match", base::id16_to_hex_string(record.id));
      co_return record.id;
    }
  }
  VESK_LOG_DEBUG(kRepositoryTarget, "No matching instance found, generating new instance ID");
  co_return std::nullopt;
}

asio::awaitable<InstanceResult<base::Id16>> settle_instance_id(RepositoryRef stores, InstanceIdRequest request) {
  VESK_CO_TRY(stored, co_await stored_instance_id(request));
  if (stored) co_return *stored;

  std::optional<base::Id16> recovered = co_await recover_instance_id(std::move(stores), request.working_copy_path);
  const base::Id16 id = recovered ? *recovered : new_instance_id();
  auto written = co_await write_instance_id_file(instance_id_file_path(request.repository_dir), id);
  if (!written || !*written) {
    co_return std::unexpected(error_set::trace_error_with_message<InstanceError>(
        error_set::new_string_error("failed to write instance ID"), "Failed to write local repository state"));
  }
  VESK_LOG_DEBUG(kRepositoryTarget, "Instance ID set to: {}", base::id16_to_hex_string(id));
  co_return id;
}

asio::awaitable<void> ensure_instance_registered(RepositoryRef context, std::string working_tree_path) {
  if (!context->write_token()) co_return;
  const base::Id16 id = context->instance_id();
  const bool registered_already = co_await instance_registered(context, id);
  if (registered_already) co_return;
  auto registered = co_await register_instance(context, std::move(working_tree_path), id);
  if (!registered) {
    VESK_LOG_WARN(kRepositoryTarget, "Failed to register instance: {}", error_set::traced_to_string(registered.error()));
  }
}

}  // namespace vesk::revision
