// The lock status of working-tree files: each given path looked up in the working state, the paths
// held there asked about in batches from parallel tasks, and the locks found sent sorted by path.
// Paths the state does not hold are reported one by one; filtered paths are left out.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/context/execution_context.h"
#include "api/frame/record_text.h"
#include "api/lock_file/lock_file_bodies.h"
#include "api/lock_file/lock_file_call.h"
#include "api/lock_file/lock_file_events.h"
#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/lock/lock_batches.h"
#include "revision/lock/lock_paths.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using error_set::LockStatusError;
template <class T>
using StatusResult = Result<T, LockStatusError>;
using ResourceSet = std::unordered_set<revision::LockResource, revision::LockResourceHash>;

constexpr std::string_view kStatusLogTarget = "vesk_revision::lock::file::status";

void send_path_not_found(const std::string& path) {
  auto text = std::make_shared<const std::string>(path);
  VeskPathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  send_record_event(VESK_EVENT_PATH_CHANGED, data, std::move(text));
}

asio::awaitable<StatusResult<base::Id16>> status_branch(revision::RepositoryRef repository, std::string branch,
                                                        const revision::Anchor& current) {
  auto settling = revision::lock_branch_id(std::move(repository), std::move(branch), current);
  auto settled = co_await std::move(settling);
  if (!settled) co_return std::unexpected(internal_with_message<LockStatusError>(std::move(settled.error()), "Invalid branch"));
  co_return *settled;
}

// The resources of the paths the state holds; event 130 for each path it does not hold.
asio::awaitable<StatusResult<ResourceSet>> status_resources(revision::RepositoryRef repository,
                                                           const std::vector<std::string>& paths,
                                                           base::Id16 branch, base::Address working, bool force) {
  const revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opening = revision::deserialize_state(working, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<LockStatusError>(std::move(opened), "Failed to deserialize state"));
  VESK_LOG_DEBUG(kStatusLogTarget, "Inspecting {} path(s)", paths.size());
  ResourceSet resources;
  resources.reserve(paths.size());
  for (const std::string& path : paths) {
    VESK_CO_TRY(root, revision::lock_working_root<LockStatusError>(*repository));
    VESK_CO_TRY(repo_path, forward_with<LockStatusError>(revision::repo_path_from_fs_path(root, path),
                                                         [&] { return "Invalid path: " + path; }));
    if (!force && revision::lock_path_filtered(*repository, repo_path)) continue;
    auto looking = revision::state_holds_path(state, *states, repo_path.text());
    const auto held = co_await std::move(looking);
    if (!held) {
      send_path_not_found(path);
      VESK_LOG_DEBUG(kStatusLogTarget, "Ignoring invalid path, not found in repository: {}", path);
      continue;
    }
    if (!*held) {
      send_path_not_found(path);
      continue;
    }
    resources.insert(revision::new_lock_resource(std::string(repo_path.text()), branch));
  }
  co_return resources;
}

asio::awaitable<StatusResult<std::vector<revision::LockRecord>>> ask_status(ResourceSet resources,
                                                                            revision::RemoteConnectionRef connection,
                                                                            base::Id16 repository_id) {
  std::vector<asio::awaitable<StatusResult<std::vector<revision::LockRecord>>>> tasks;
  std::vector<revision::LockResource> listed(resources.begin(), resources.end());
  for (auto& batch : revision::split_lock_batches(std::move(listed))) {
    tasks.push_back(revision::status_batch_task(std::move(batch), connection, repository_id));
  }
  const size_t batch_count = tasks.size();
  auto running = revision::run_batches(std::move(tasks));
  auto joined = co_await std::move(running);
  if (joined.task_failed) {
    co_return std::unexpected(error_set::internal_from_text<LockStatusError>(revision::kFailedExecutingBatchTask));
  }
  size_t failed = 0;
  std::vector<revision::LockRecord> records = joined.take_values(failed);
  if (failed > 0) {
    VESK_LOG_ERROR(kStatusLogTarget, "Failed to status {} batch(es) out of {}", failed, batch_count);
    co_return std::unexpected(error_set::internal_from_text<LockStatusError>("Failed to fetch lock status"));
  }
  co_return records;
}

asio::awaitable<StatusResult<void>> lock_status(revision::RepositoryRef repository, std::vector<std::string> paths,
                                                std::string branch, revision::LockCallFlags flags) {
  auto connecting = revision::get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection,
              forward<LockStatusError>(std::move(connected), "Unable to check lock status while offline"));
  auto loading = revision::load_lock_anchors(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(anchors, forward<LockStatusError>(std::move(loaded), "Failed to deserialize current revision anchor"));
  auto settling = status_branch(repository, std::move(branch), anchors.current);
  VESK_CO_TRY(branch_id, co_await std::move(settling));
  auto gathering = status_resources(repository, paths, branch_id, anchors.working, flags.force);
  VESK_CO_TRY(resources, co_await std::move(gathering));
  auto asking = ask_status(std::move(resources), std::move(connection), repository->repository_id());
  VESK_CO_TRY(records, co_await std::move(asking));
  sort_by_path(records);
  send_lock_list_begin(VESK_EVENT_LOCK_FILE_STATUS_BEGIN, records.size());
  VESK_LOG_DEBUG(kStatusLogTarget, "Received {} path(s)", records.size());
  for (const revision::LockRecord& record : records) send_lock_status_entry(record);
  co_return StatusResult<void>{};
}

asio::awaitable<CallOutcome> status_on(revision::RepositoryRef repository, std::vector<std::string> paths,
                                       std::string branch, revision::LockCallFlags flags) {
  auto asking = lock_status(std::move(repository), std::move(paths), std::move(branch), flags);
  co_return CallOutcome::from_result(co_await std::move(asking));
}

}  // namespace

asio::awaitable<CallOutcome> lock_file_status(OperationCall& call, const VeskLockFileStatusArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths), branch = text_of(args.branch),
                             flags = call_lock_flags(call)](revision::RepositoryRef repository) {
    return status_on(std::move(repository), paths, branch, flags);
  };
  auto running = run_lock_operation(call, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
