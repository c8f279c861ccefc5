/*
 * Runs a whole unstage request: loads the current and staged states, walks the input paths one
 * after another, then settles what the staged anchor should name. The walks change the states in
 * memory and leave counters, queued nodes and changed links in a shared run record, which the
 * later steps read. Queued nodes are discarded before linked states are stored, and the staged
 * state is stored before its anchor. If clearing the anchor succeeds, the repository's own staged
 * state is not stored at all.
 */
#include "revision/stage/unstage_paths.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/link/linked_state_store.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/stage/discard_staged_nodes.h"
#include "revision/stage/nested_link_parents.h"
#include "revision/stage/stage_link_parents.h"
#include "revision/stage/stage_records.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/util/join_failure.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::UnstageError;

constexpr std::string_view kUnstageTarget = "vesk_revision::file::unstage";
constexpr auto kUnstageProgressPeriod = std::chrono::seconds(1);

// The counters are loaded one by one while a walk may still be adding to them, so a progress
// report can mix slightly different moments. The total is summed from the copies and therefore
// always matches them: 2 directories, 5 files and 1 link give 8.
VeskFileUnstageProgressEventData progress_of(const UnstageCounters& counters) {
  VeskFileUnstageProgressEventData data{counters.values[0].load(), counters.values[1].load(),
                                        counters.values[2].load(), counters.values[3].load(), 0};
  data.total = data.directories + data.reserved + data.files + data.links;
  return data;
}

// Loops without end and is stopped by aborting its task. It holds its own share of the counters,
// so they stay alive for as long as the task does.
asio::awaitable<void> report_progress(std::shared_ptr<UnstageCounters> counters) {
  base::Interval interval(kUnstageProgressPeriod);
  for (;;) {
    co_await interval.tick();
    base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_FIRST + 1, progress_of(*counters));
  }
}

// Carries one request through its steps. `run` must call `open_states` before the other steps,
// because they work on the states and shared objects it puts into `run_`.
class UnstageOperation {
 public:
  UnstageOperation(RepositoryRef repository, UnstageOptions options, bool force)
      : repository_(std::move(repository)), options_(options), force_(force) {}

  asio::awaitable<UnstageResult<void>> run(std::vector<std::string> inputs) {
    auto current_anchor = co_await load_current_anchor(repository_);
    VESK_CO_TRY(anchor, forward<UnstageError>(std::move(current_anchor), "Failed to deserialize current revision anchor"));
    auto staged_anchor = co_await load_staged_anchor(repository_);
    // A staged anchor that cannot be loaded, is absent or holds the default address is treated
    // alike as nothing staged. The default address is also what `settle_anchor` writes to clear
    // the anchor.
    if (!staged_anchor || !*staged_anchor || **staged_anchor == base::Address{}) {
      VESK_LOG_DEBUG(kUnstageTarget, "No staged state when unstaging, nothing to do");
      co_return UnstageResult<void>{};
    }
    auto opened = co_await open_states(anchor.address, **staged_anchor);
    VESK_CO_TRY_VOID(std::move(opened));
    base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_FIRST, VeskFileUnstageBeginEventData{inputs.size()});
    // Read before the walks start. A pending merge keeps the anchor from being cleared, even when
    // the root is unstaged and nothing staged is left.
    const bool merge_pending = state_has_merge_in_progress(*run_.staged);
    bool unstage_all = false;
    // Paths are handled in order against the same states, so a later path sees what an earlier one
    // changed. The first error ends the request before `store`, and the staged anchor keeps its
    // old address.
    for (const std::string& input : inputs) {
      auto handled = co_await unstage_input(input, merge_pending, unstage_all);
      VESK_CO_TRY_VOID(std::move(handled));
    }
    auto settled = co_await settle_anchor(merge_pending, unstage_all);
    VESK_CO_TRY(cleared, std::move(settled));
    // With the anchor cleared, the staged state is no longer referred to, so removing queued nodes
    // from it is skipped.
    if (!cleared) {
      auto discarding = co_await discard_queued_nodes();
      VESK_CO_TRY_VOID(std::move(discarding));
    }
    // Comes after discarding, which can also change the staged states of linked repositories.
    // Stored earlier, they would still contain the discarded nodes. This step runs even when the
    // anchor was cleared.
    auto updating = co_await update_changed_links();
    VESK_CO_TRY_VOID(std::move(updating));
    const VeskFileUnstageProgressEventData counts = progress_of(*run_.counters);
    base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_FIRST + 2, counts);
    if (counts.total == 0 || cleared) {
      VESK_LOG_DEBUG(kUnstageTarget, "Nothing unstaged or nothing remains staged, not serializing new staged state and anchor");
      co_return UnstageResult<void>{};
    }
    co_return co_await store();
  }

 private:
  asio::awaitable<UnstageResult<void>> open_states(base::Address current, base::Address staged) {
    StateRepositoryRef states = repository_states(repository_);
    auto current_loaded = co_await deserialize_state(current, *states);
    VESK_CO_TRY(current_state, forward<UnstageError>(std::move(current_loaded),
                                                     "Failed to deserialize revision state " +
                                                         base::address32_to_hex_string(current)));
    auto staged_loaded = co_await deserialize_state(staged, *states);
    VESK_CO_TRY(staged_state, forward<UnstageError>(std::move(staged_loaded),
                                                    "Failed to deserialize revision state " +
                                                        base::address32_to_hex_string(staged)));
    // Copies of this record are handed to the walks. The counters and the link map are held by
    // shared pointers, so those copies add to the same objects. The mount is empty because this is
    // the outermost repository.
    run_ = UnstageRun{repository_, std::move(current_state), std::move(staged_state),
                      std::make_shared<UnstageCounters>(), options_, force_, std::make_shared<LinkParentMap>(),
                      empty_repo_path()};
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> unstage_input(const std::string& input, bool merge_pending, bool& unstage_all) {
    auto root = working_tree_path(*repository_);
    if (!root) {
      co_return std::unexpected(error_set::make_traced(
          UnstageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
    }
    // A path outside the working tree is reported by an event and skipped; the remaining inputs
    // are still processed.
    auto relative = repo_path_from_fs_path(root->string(), input);
    if (!relative) {
      send_invalid_path_event(input);
      VESK_LOG_DEBUG(kUnstageTarget, "Ignoring invalid path: {}", input);
      co_return UnstageResult<void>{};
    }
    if (repository_directory_reported(*relative)) co_return UnstageResult<void>{};
    // Set only for the root path and only without a pending merge. It later spares `settle_anchor`
    // the search for staged nodes.
    if (!merge_pending && relative->is_root()) unstage_all = true;
    VESK_LOG_DEBUG(kUnstageTarget, "User path [{}] transformed to relative path [{}] in repository {}", input,
                   relative->text(), root->string());
    VESK_LOG_DEBUG(kUnstageTarget, "Unstage options: UnstageOptions {{ single_node: {} }}", options_.single_node);
    // The task gets copies of the run record and the path text, so it does not depend on this
    // frame's temporaries.
    auto task = unstage_path_task(run_, std::string(relative->text()));
    base::JoinHandle<UnstageResult<void>> handle = base::spawn(std::move(task));
    auto reporting = report_progress(run_.counters);
    base::JoinHandle<void> reporter = base::spawn(std::move(reporting));
    auto joined = co_await handle.join();
    // The reporter is aborted and then joined before returning, so it sends no progress event
    // after the final counts.
    reporter.abort();
    auto stopped = co_await reporter.join();
    (void)stopped;  // the reporter ends only by being aborted
    // Two levels of failure: the task itself may not have finished, which becomes an internal
    // error, or it finished and its own result is passed on below.
    if (!joined) {
      co_return std::unexpected(
          internal_error_from_join_failure<UnstageError>(join_failure_of(joined.error()), "Recursion task failed"));
    }
    co_return std::move(*joined);
  }

  // True when the staged anchor was cleared because nothing is left staged.
  asio::awaitable<UnstageResult<bool>> settle_anchor(bool merge_pending, bool unstage_all) {
    StateRepositoryRef states = repository_states(repository_);
    // Without a request for the whole tree, clearing needs proof that neither staged nor dirty
    // nodes are left below the root. One remaining node of either kind keeps the anchor.
    if (!unstage_all) {
      if (merge_pending) co_return false;
      auto staged_child = co_await find_staged_child(run_.staged, *states, kRootNode);
      VESK_CO_TRY(has_staged, forward<UnstageError>(std::move(staged_child), "Failed to find subnode"));
      auto dirty_child = co_await find_dirty_child(run_.staged, *states, kRootNode);
      VESK_CO_TRY(has_dirty, forward<UnstageError>(std::move(dirty_child), "Failed to find subnode"));
      if (has_staged || has_dirty) co_return false;
    }
    // Asked on both ways to this point, since dirty marks live in the staged state too and would
    // be lost with its anchor even after the root was unstaged.
    auto dirty_child = co_await find_dirty_child(run_.staged, *states, kRootNode);
    VESK_CO_TRY(dirty_remains, forward<UnstageError>(std::move(dirty_child), "Failed to find subnode"));
    if (dirty_remains) {
      VESK_LOG_DEBUG(kUnstageTarget, "Dirty nodes remain, preserving staged anchor");
      co_return false;
    }
    VESK_LOG_DEBUG(kUnstageTarget, "Unstaged all, clean by removing staged state anchor");
    auto clearing = store_staged_anchor(repository_, base::Address{});
    auto cleared = co_await std::move(clearing);
    // A failed clear is not returned as an error. The result is false, so `run` goes on to discard
    // the queued nodes and store the state as usual.
    co_return cleared.has_value();
  }

  // Removes the nodes the walks queued, from this repository's staged state or a linked one's.
  asio::awaitable<UnstageResult<void>> discard_queued_nodes() {
    // `take` empties the queue, and nodes come grouped by repository. A linked repository's group
    // is applied to the state held in the link map, the same one its walks changed; a group
    // without an entry there is skipped.
    for (auto& [repository_id, nodes] : run_.discards->take()) {
      if (nodes.empty()) continue;
      if (repository_id == repository_->repository_id()) {
        VESK_CO_TRY_VOID(co_await discard_staged_nodes(repository_, run_.staged, std::move(nodes)));
        continue;
      }
      std::optional<LinkParentEntry> link = run_.link_map->find_link_parent(repository_id);
      if (!link) continue;
      RepositoryRef linked = co_await connect_repository_remote(repository_, repository_id);
      VESK_CO_TRY_VOID(co_await discard_staged_nodes(std::move(linked), link->linked_state, std::move(nodes)));
    }
    co_return UnstageResult<void>{};
  }

  // Stores the staged state of every linked repository a walk changed and points its link at it.
  asio::awaitable<UnstageResult<void>> update_changed_links() {
    constexpr std::string_view kFailed = "Failed to unstage link nodes";
    if (!run_.link_map->any_link_parent_changed()) {
      VESK_LOG_DEBUG(kUnstageTarget, "No link modifications detected, skipping link unstage updates");
      co_return UnstageResult<void>{};
    }
    StateRepositoryRef states = repository_states(repository_);
    // Nested links are stored before the list of changed ones is collected, and the loop skips
    // them, so it handles just the links this repository holds itself.
    auto nesting = co_await store_nested_link_parents(repository_, *run_.link_map);
    VESK_CO_TRY_VOID(forward<UnstageError>(std::move(nesting), kFailed));
    const std::vector<LinkParentEntry> changed = run_.link_map->collect_changed_link_parents();
    for (const LinkParentEntry& entry : changed) {
      if (is_nested_link(entry, *repository_)) continue;
      auto current_finding = co_await find_link_entry(run_.current, *states, entry.linked_id, entry.link_node);
      auto staged_finding = co_await find_link_entry(run_.staged, *states, entry.linked_id, entry.link_node);
      VESK_CO_TRY(staged_link, forward<UnstageError>(std::move(staged_finding), kFailed));
      // The link may not exist in the current state, so that lookup's failure is not an error yet.
      // Its result goes in as it is, and its error is returned only when no base revision comes
      // out.
      std::optional<base::Address> base_revision =
          linked_base_revision(current_finding, *entry.linked_state, staged_link);
      if (!base_revision) co_return std::unexpected(forward<UnstageError>(std::move(current_finding), kFailed).error());
      LinkedStateChange change{entry.linked_id, entry.linked_state, *base_revision,
                               run_.staged,     entry.link_node,    staged_link.branch};
      auto storing = co_await store_linked_state(repository_, std::move(change));
      VESK_CO_TRY(address, forward<UnstageError>(std::move(storing), kFailed));
      VESK_LOG_DEBUG(kUnstageTarget, "Updating link node hash: node={}, old_hash={}, new_hash={}", entry.link_node,
                     base::address32_to_hex_string(staged_link.signature), base::address32_to_hex_string(address));
    }
    VESK_LOG_DEBUG(kUnstageTarget, "All {} link unstage updates completed successfully", changed.size());
    co_return UnstageResult<void>{};
  }

  asio::awaitable<UnstageResult<void>> store() {
    // The order matters: the header is marked, the state stored, and only then the anchor moved to
    // the new address. If storing fails, the anchor still names the earlier staged state.
    mark_state_header_dirty(*run_.staged);
    auto storing = store_revision_state(run_.staged, repository_states(repository_));
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(address, forward<UnstageError>(std::move(stored), "Failed to serialize staged revision state"));
    auto anchoring = store_staged_anchor(repository_, address);
    auto anchored = co_await std::move(anchoring);
    VESK_CO_TRY_VOID(forward<UnstageError>(std::move(anchored), "Failed to serialize staged anchor"));
    VeskFileUnstageRevisionEventData data{};
    const base::Id16 id = repository_->repository_id();
    std::copy(id.bytes.begin(), id.bytes.end(), data.repository_id.bytes);
    std::copy(address.bytes.begin(), address.bytes.end(), data.staged_state.bytes);
    base::send_call_event_data(VESK_EVENT_FILE_UNSTAGE_LAST, data);
    co_return UnstageResult<void>{};
  }

  RepositoryRef repository_;
  UnstageOptions options_;
  bool force_;
  // Filled by `open_states`. It holds no loaded states before that.
  UnstageRun run_;
};

}  // namespace

asio::awaitable<UnstageResult<void>> unstage_paths(RepositoryRef repository, std::vector<std::string> paths,
                                                   UnstageOptions options, bool force) {
  // The operation lives in this coroutine's frame, and `run` is awaited here, so the object
  // outlasts the steps that use it.
  UnstageOperation operation(std::move(repository), options, force);
  co_return co_await operation.run(std::move(paths));
}

}  // namespace vesk::revision
