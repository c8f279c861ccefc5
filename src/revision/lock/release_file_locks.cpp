/*
 * Collects lock resources in one set, taken either from the given paths or from a query of the
 * lock service, and then releases the set in batches. Paths are checked in full before the first
 * unlock request, so a path that fails the check leaves all locks as they were. An empty set ends
 * the call as a success, and the batch release relies on being given at least one resource. A dry
 * run stops after the set is built and reports its contents.
 */
#include "revision/lock/release_file_locks.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/lock/lock_batches.h"
#include "revision/lock/lock_client.h"
#include "revision/lock/lock_events.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LockFileError;
using PendingSet = std::unordered_set<LockResource, LockResourceHash>;

std::string invalid_release_path_message(std::string_view path) { return fmt::format("Invalid path: {}", path); }

// `owner_id`, else the user id of the user named `owner`, else none.
asio::awaitable<Result<std::optional<std::string>, LockFileError>> owner_filter(const RemoteConnectionRef& connection,
                                                                                 base::Id16 repository_id,
                                                                                 std::string owner,
                                                                                 std::string owner_id) {
  // An id wins over a name and needs no request to the server. With both empty the result is none,
  // which leaves the query open to locks of any owner.
  if (!owner_id.empty()) co_return std::optional<std::string>(std::move(owner_id));
  if (owner.empty()) co_return std::optional<std::string>();
  auto asking = connection->user_id(std::move(owner), repository_id);
  auto answered = co_await std::move(asking);
  VESK_CO_TRY(user_id, forward<LockFileError>(std::move(answered), "Failed to resolve user id from user name"));
  co_return std::optional<std::string>(std::move(user_id));
}

// The resources of the given paths. With `force` every path that lies in the working tree counts;
// without it, filtered paths are skipped and a path the working state does not hold fails the call.
asio::awaitable<Result<void, LockFileError>> add_path_resources(PendingSet& pending, RepositoryRef repository,
                                                                const std::vector<std::string>& paths,
                                                                base::Id16 branch, base::Address working,
                                                                bool force) {
  const StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(working, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<LockFileError>(std::move(opened), "Failed to deserialize state"));
  VESK_LOG_DEBUG(kLockReleaseLogTarget, "Inspecting {} path(s)", paths.size());
  for (const std::string& path : paths) {
    VESK_CO_TRY(root, lock_working_root<LockFileError>(*repository));
    VESK_CO_TRY(repo_path, forward_with<LockFileError>(repo_path_from_fs_path(root, path),
                                                       [&] { return invalid_release_path_message(path); }));
    if (!force) {
      // A filtered path is no error. If all the given paths are filtered, the set stays empty and
      // the call succeeds without an unlock request.
      if (lock_path_filtered(*repository, repo_path)) continue;
      auto looking = state_holds_path(state, *states, repo_path.text());
      const auto held = co_await std::move(looking);
      // A lookup that fails and a lookup that finds no node are treated alike: both end the call
      // with the invalid path message, and the lookup's own error is not passed on. Resources
      // collected from earlier paths are then never sent.
      if (!held || !*held) {
        VESK_LOG_ERROR(kLockReleaseLogTarget,
                       "Path not found in repository. Use --force if file was deleted while being locked.");
        co_return std::unexpected(error_set::internal_from_owned_text<LockFileError>(invalid_release_path_message(path)));
      }
    }
    // The set drops duplicates: two arguments that lead to the same repository path on this branch
    // compare equal and are released, counted and reported once.
    pending.insert(new_lock_resource(std::string(repo_path.text()), branch));
  }
  co_return Result<void, LockFileError>{};
}

// Every lock the service holds for the branch (and owner), as resources on the call's branch.
asio::awaitable<Result<void, LockFileError>> add_queried_resources(PendingSet& pending,
                                                                   const RemoteConnectionRef& connection,
                                                                   base::Id16 repository_id, base::Id16 branch,
                                                                   std::optional<std::string> owner) {
  auto getting = connection->lock_client(repository_id);
  auto client = co_await std::move(getting);
  if (!client) {
    co_return std::unexpected(error_set::forward_failure<LockFileError>(
        std::move(client.error()), "Failed to connect to remote " + connection->target().remote_url,
        std::source_location::current()));
  }
  // The path filter stays empty, so only the branch and, when given, the owner narrow the answer.
  auto querying = (*client)->query(branch, std::move(owner), std::nullopt);
  auto queried = co_await std::move(querying);
  VESK_CO_TRY(records, forward<LockFileError>(std::move(queried), "Failed to query the locks"));
  // Only the record's path is used; the hash is computed again from that text, so these resources
  // compare equal to ones built from user paths.
  for (LockRecord& record : records) pending.insert(new_lock_resource(std::move(record.path), branch));
  co_return Result<void, LockFileError>{};
}

std::vector<std::string> sorted_paths(std::vector<LockResource> resources) {
  std::vector<std::string> texts;
  texts.reserve(resources.size());
  for (LockResource& resource : resources) texts.push_back(std::move(resource.path));
  // The set has no defined order and its batches inherit that, so sorting gives the caller a
  // repeatable order. The comparison is by bytes: "B.txt" comes before "a.txt".
  std::sort(texts.begin(), texts.end());
  return texts;
}

void report_released(const std::vector<std::string>& texts) {
  // The header goes out first because its count tells the caller how many path events follow; both
  // must come from the same list.
  send_lock_path_list_event(VESK_EVENT_LOCK_FILE_RELEASE_FIRST, texts.size(), false);
  for (const std::string& text : texts) send_lock_path_event(VESK_EVENT_LOCK_FILE_RELEASE_LAST, text);
}

asio::awaitable<Result<void, LockFileError>> unlock_pending(PendingSet pending, RemoteConnectionRef connection,
                                                            base::Id16 repository_id) {
  VESK_LOG_DEBUG(kLockReleaseLogTarget, "Unlocking {} path(s)", pending.size());
  std::vector<LockResource> resources(pending.begin(), pending.end());
  std::vector<asio::awaitable<Result<std::vector<LockResource>, LockFileError>>> tasks;
  // The batches are cut from a copy of the set's contents, each becoming a task of its own that
  // shares the connection.
  for (auto& batch : split_lock_batches(std::move(resources))) {
    tasks.push_back(unlock_batch_task(std::move(batch), connection, repository_id));
  }
  // The count is taken before `tasks` is moved away, since the failure checks below still need it.
  const size_t batch_count = tasks.size();
  auto running = run_batches(std::move(tasks));
  auto joined = co_await std::move(running);
  // This exit comes before the results are taken, so no release events are sent for the call.
  if (joined.task_failed) {
    co_return std::unexpected(error_set::internal_from_text<LockFileError>(kFailedExecutingBatchTask));
  }
  size_t failed = 0;
  // `take_values` also sets `failed`, so the checks below must come after it.
  std::vector<LockResource> released = joined.take_values(failed);
  if (failed > 0) {
    VESK_LOG_ERROR(kLockReleaseLogTarget, "Failed to lock-release {} batch(es) out of {}", failed, batch_count);
  }
  // Only a total failure is an error. With 250 resources in 3 batches, 2 failures are logged and
  // the third batch's paths are reported, while 3 failures end here. An empty `pending` would
  // compare 0 with 0 and fail too, which is why the caller returns early on an empty set.
  if (failed == batch_count) {
    co_return std::unexpected(error_set::internal_from_text<LockFileError>("Failed to release the lock"));
  }
  // At least one batch succeeded, yet the service named no released path. The caller still gets a
  // header, with count 0 and the unaffected mark, and the call succeeds.
  if (released.empty()) {
    send_lock_path_list_event(VESK_EVENT_LOCK_FILE_RELEASE_FIRST, 0, true);
    co_return Result<void, LockFileError>{};
  }
  const std::vector<std::string> texts = sorted_paths(std::move(released));
  VESK_LOG_DEBUG(kLockReleaseLogTarget, "Unlocked {} path(s)", texts.size());
  report_released(texts);
  co_return Result<void, LockFileError>{};
}

}  // namespace

asio::awaitable<Result<void, LockFileError>> release_file_locks(RepositoryRef repository,
                                                                std::vector<std::string> paths, std::string branch,
                                                                std::string owner, std::string owner_id,
                                                                LockCallFlags flags) {
  // The connection comes first, so a call that cannot get one fails before any anchor or path is
  // read. This holds for a dry run as well.
  auto connecting = get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection, forward<LockFileError>(std::move(connected), "Unable to release lock while offline"));
  auto loading = load_lock_anchors(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(anchors, forward<LockFileError>(std::move(loaded), "Failed to deserialize current revision anchor"));
  // `anchors.current` is passed by reference into a coroutine, so `anchors` has to stay in this
  // frame until the await below has finished.
  auto settling = lock_branch_id(repository, std::move(branch), anchors.current);
  auto settled = co_await std::move(settling);
  if (!settled) co_return std::unexpected(with_plain_frame<LockFileError>(std::move(settled.error())));
  const base::Id16 branch_id = *settled;
  const base::Id16 repository_id = repository->repository_id();
  // The owner is resolved whether or not paths are given, so a user name that cannot be resolved
  // ends the call at this point.
  auto filtering = owner_filter(connection, repository_id, std::move(owner), std::move(owner_id));
  VESK_CO_TRY(owner_value, co_await std::move(filtering));

  PendingSet pending;
  pending.reserve(paths.size());
  // Given paths take precedence over the query, and the owner then plays no part in choosing
  // resources. With neither paths nor `force` the set stays empty, so leaving out the paths does
  // not release a whole branch by accident.
  if (!paths.empty()) {
    auto adding = add_path_resources(pending, repository, paths, branch_id, anchors.working, flags.force);
    VESK_CO_TRY_VOID(co_await std::move(adding));
  } else if (flags.force) {
    auto adding = add_queried_resources(pending, connection, repository_id, branch_id, std::move(owner_value));
    VESK_CO_TRY_VOID(co_await std::move(adding));
  }
  if (pending.empty()) {
    VESK_LOG_DEBUG(kLockReleaseLogTarget, "No paths to release lock on");
    co_return Result<void, LockFileError>{};
  }
  if (flags.dry_run) {
    // A dry run sends the same events as a real release, but for every pending resource: for given
    // paths, the service has not been asked whether a lock exists.
    report_released(sorted_paths(std::vector<LockResource>(pending.begin(), pending.end())));
    co_return Result<void, LockFileError>{};
  }
  auto unlocking = unlock_pending(std::move(pending), std::move(connection), repository_id);
  co_return co_await std::move(unlocking);
}

}  // namespace vesk::revision
