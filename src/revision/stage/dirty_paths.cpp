/*
 * Turns a list of paths into marks on the staged node tree and, when anything was counted, into
 * one stored state. dirty_paths loads the states, passes them with fresh counters to
 * mark_dirty_paths_in_state, then reads the counters to decide whether to store. Paths are marked
 * one after another, so a later path meets the nodes an earlier one added or marked. The first
 * path that fails ends the call before anything is stored.
 */
#include "revision/stage/dirty_paths.h"

#include <functional>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/stage/dirty_state_store.h"
#include "revision/state/current_states.h"

namespace vesk::revision {
namespace {

// A marking walk starts inside the working tree's root and every directory on the way down to the
// marked path, so a link leading back to any of them is passed over like one leading back to a
// directory the walk entered itself.
asio::awaitable<WalkAncestry> start_ancestry(const RepositoryContext& repository, RepoPath path) {
  const std::optional<std::filesystem::path>& root = repository.working_tree_root();
  if (!root) co_return WalkAncestry{};
  std::function<WalkAncestry()> query = [root = *root, path = std::move(path)] { return ancestry_above(root, path); };
  co_return co_await base::run_blocking(std::move(query));
}

}  // namespace

asio::awaitable<DirtyResult<void>> mark_dirty_paths_in_state(DirtyMarking marking, std::vector<RepoPath> paths) {
  const RepositoryContext& repository = *marking.context;
  for (RepoPath& path : paths) {
    // Forcing does not reach this test: it lifts the filters below, not the exclusion of the
    // repository's own directory.
    if (repository_directory_reported(path)) continue;
    if (!marking.force && repository.ignore_filter() != nullptr &&
        filter_pair_matches_reported(*repository.ignore_filter(), path, true, kIgnoreFilterBit | kViewFilterBit)) {
      continue;
    }
    // Worked out anew for each path, since the directories above one path say nothing about
    // another. The path is copied here because it is moved into the marking just after.
    WalkAncestry above = co_await start_ancestry(repository, path);
    marking.ancestry = std::move(above);
    auto marking_path = mark_paths_dirty(marking, std::move(path));
    auto marked = co_await std::move(marking_path);
    VESK_CO_TRY_VOID(std::move(marked));
  }
  co_return DirtyResult<void>{};
}

asio::awaitable<DirtyResult<base::Address>> dirty_paths(RepositoryRef repository, std::vector<RepoPath> paths,
                                                        bool force, TrackedDirectories directories) {
  auto loading = load_dirty_states(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(states, std::move(loaded));
  DirtyMarking marking{repository, states.current, states.staged, std::make_shared<DirtyCounters>(), force};
  marking.walks_tracked_directories = directories == TrackedDirectories::Walk;
  auto marking_paths = mark_dirty_paths_in_state(marking, std::move(paths));
  auto marked = co_await std::move(marking_paths);
  VESK_CO_TRY_VOID(std::move(marked));
  const uint64_t modified = marking.counters->modified.load();
  const uint64_t added = marking.counters->added.load();
  const uint64_t deleted = marking.counters->deleted.load();
  const uint64_t total = modified + added + deleted;
  VESK_LOG_DEBUG("vesk_revision::file::dirty", "Dirtied {} paths: {} modified, {} added, {} deleted", total, modified,
                 added, deleted);
  // With a total of zero the loaded address is returned before the write token is asked for.
  // Reverting an earlier dirty addition counts as a deletion, so one reverted file gives 0 + 0 + 1
  // = 1 and the state is stored.
  if (total == 0) co_return revision_state_address(*states.staged);
  if (!repository->write_token()) {
    co_return std::unexpected(internal_error_from_text<error_set::FileDirtyError>("dirty requires write access"));
  }
  co_return co_await store_dirty_state(repository, std::move(states), false);
}

}  // namespace vesk::revision
