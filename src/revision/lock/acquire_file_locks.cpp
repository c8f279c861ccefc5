/*
 * Checks the given paths, sends them to the lock service in batches and reports the outcome as
 * events. The paths become a map from repository path to lock resource, which feeds the batches
 * and later tells which paths were not reported as locked. An empty map or a dry run ends the call
 * before a connection is requested. Once the batches have been joined, a partial failure leads to
 * a release of the given paths, and the locked paths are reported only when no batch failed.
 */
#include "revision/lock/acquire_file_locks.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "revision/content/state_content_access.h"
#include "revision/lock/lock_batches.h"
#include "revision/lock/lock_client.h"
#include "revision/lock/lock_events.h"
#include "revision/lock/release_file_locks.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LockFileError;
using Pending = std::unordered_map<std::string, LockResource>;

std::string invalid_path_message(std::string_view path) { return fmt::format("Invalid path: {}", path); }

// The resources of the given paths, checked against the working state; paths the filters exclude
// are left out unless `force` is set.
asio::awaitable<Result<Pending, LockFileError>> pending_resources(RepositoryRef repository,
                                                                  const std::vector<std::string>& paths,
                                                                  base::Id16 branch, base::Address working,
                                                                  bool force) {
  Pending pending;
  pending.reserve(paths.size());
  const StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(working, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<LockFileError>(std::move(opened), "Failed to deserialize state"));
  VESK_LOG_DEBUG(kLockAcquireLogTarget, "Inspecting {} path(s)", paths.size());
  for (const std::string& path : paths) {
    VESK_CO_TRY(root, lock_working_root<LockFileError>(*repository));
    VESK_CO_TRY(repo_path, forward_with<LockFileError>(repo_path_from_fs_path(root, path),
                                                       [&] { return invalid_path_message(path); }));
    // The filter comes before the state lookup, so an excluded path that the working state does
    // not hold is skipped quietly. With `force` the same path goes on to the lookup and fails the
    // call.
    if (!force && lock_path_filtered(*repository, repo_path)) continue;
    auto looking = state_holds_path(state, *states, repo_path.text());
    auto held = co_await std::move(looking);
    VESK_CO_TRY(found, forward_with<LockFileError>(std::move(held), [&] { return invalid_path_message(path); }));
    // One unknown path fails the whole call, and this happens before any lock has been requested.
    if (!found) co_return std::unexpected(error_set::internal_from_owned_text<LockFileError>(invalid_path_message(path)));
    std::string text(repo_path.text());
    // Keyed by the repository path, so two arguments that resolve to the same file give one
    // resource and one event.
    pending.insert_or_assign(text, new_lock_resource(text, branch));
  }
  co_return pending;
}

// Used for the dry run, whose paths come out of an unordered map and are sorted to give a
// repeatable order. The list event with the count goes first, then one event for each path.
void report_sorted_paths(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  send_lock_path_list_event(VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST, texts.size(), false);
  for (const std::string& text : texts) send_lock_path_event(VESK_EVENT_LOCK_FILE_ACQUIRE_LAST, text);
}

// The locked paths (sorted), then the paths the service did not report locked.
void report_locked(std::vector<LockRecord> records, Pending pending) {
  // Records arrive in the order in which the batches finished, which can change from run to run.
  std::stable_sort(records.begin(), records.end(),
                   [](const LockRecord& a, const LockRecord& b) { return a.path < b.path; });
  VESK_LOG_DEBUG(kLockAcquireLogTarget, "Locked {} path(s)", records.size());
  if (!records.empty()) {
    send_lock_path_list_event(VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST, records.size(), false);
    for (const LockRecord& record : records) {
      // Removing what was locked leaves the refused paths behind. With a, b and c pending and
      // records for a and c, the first list event counts 2, and b follows in a second list of 1
      // whose flag is true.
      pending.erase(record.path);
      send_lock_path_event(VESK_EVENT_LOCK_FILE_ACQUIRE_LAST, record.path);
    }
  }
  if (pending.empty()) return;
  send_lock_path_list_event(VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST, pending.size(), true);
  for (const auto& [text, resource] : pending) send_lock_path_event(VESK_EVENT_LOCK_FILE_ACQUIRE_LAST, text);
}

}  // namespace

asio::awaitable<Result<void, LockFileError>> acquire_file_locks(RepositoryRef repository,
                                                                std::vector<std::string> paths, std::string branch,
                                                                std::optional<std::string> owner,
                                                                LockCallFlags flags) {
  auto loading = load_lock_anchors(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(anchors, forward<LockFileError>(std::move(loaded), "Failed to deserialize current revision anchor"));
  auto settling = lock_branch_id(repository, branch, anchors.current);
  auto settled = co_await std::move(settling);
  if (!settled) co_return std::unexpected(with_plain_frame<LockFileError>(std::move(settled.error())));
  const base::Id16 branch_id = *settled;

  // `paths` is passed by reference and stays alive in this coroutine's frame while the call is
  // awaited. It may be moved only later, in the release below.
  auto gathering = pending_resources(repository, paths, branch_id, anchors.working, flags.force);
  VESK_CO_TRY(pending, co_await std::move(gathering));
  // Reached when no paths were given or the filters excluded them all. This is a success and sends
  // no event.
  if (pending.empty()) {
    VESK_LOG_DEBUG(kLockAcquireLogTarget, "No paths to acquire lock on");
    co_return Result<void, LockFileError>{};
  }
  // Every pending path is reported as if locked, without asking the service.
  if (flags.dry_run) {
    std::vector<std::string> texts;
    texts.reserve(pending.size());
    for (const auto& [text, resource] : pending) texts.push_back(text);
    report_sorted_paths(std::move(texts));
    co_return Result<void, LockFileError>{};
  }

  auto connecting = get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection, forward<LockFileError>(std::move(connected), "Unable to acquire lock while offline"));

  std::vector<LockResource> resources;
  resources.reserve(pending.size());
  // Copied and not moved, because `report_locked` still needs the map.
  for (const auto& [text, resource] : pending) resources.push_back(resource);
  std::vector<asio::awaitable<Result<std::vector<LockRecord>, LockFileError>>> tasks;
  for (auto& batch : split_lock_batches(std::move(resources))) {
    tasks.push_back(lock_batch_task(std::move(batch), owner, connection, repository->repository_id()));
  }
  // Counted before `tasks` is moved away, for the comparison with `failed`.
  const size_t batch_count = tasks.size();
  auto running = run_batches(std::move(tasks));
  auto joined = co_await std::move(running);
  if (joined.task_failed) {
    co_return std::unexpected(error_set::internal_from_text<LockFileError>(kFailedExecutingBatchTask));
  }

  size_t failed = 0;
  std::vector<LockRecord> records = joined.take_values(failed);
  if (failed > 0) {
    VESK_LOG_ERROR(kLockAcquireLogTarget, "Failed to lock-acquire {} batch(es) out of {}", failed, batch_count);
    // With 3 batches, 3 failures return here, as no batch reported a lock to undo. With 1 or 2
    // failures, some locks were granted and the release below runs.
    if (failed == batch_count) {
      co_return std::unexpected(error_set::internal_from_text<LockFileError>("Failed to acquire the lock"));
    }
    VESK_LOG_DEBUG(kLockAcquireLogTarget, "Attempting releasing partial acquired locks.");
    // The release gets the original arguments, not just the paths of the successful batches.
    auto releasing = release_file_locks(repository, std::move(paths), std::move(branch), {}, {}, flags);
    auto released = co_await std::move(releasing);
    // The call fails whether or not the release works. If the release fails too, its error is the
    // one returned, with the lock failure added as context.
    if (!released) co_return std::unexpected(error_set::add_context(std::move(released.error()), "Failed to acquire the lock"));
    co_return std::unexpected(error_set::internal_from_text<LockFileError>("Failed to acquire the lock"));
  }
  report_locked(std::move(records), std::move(pending));
  co_return Result<void, LockFileError>{};
}

}  // namespace vesk::revision
