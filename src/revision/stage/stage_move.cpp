/*
 * Records in the staged state that a path has moved, keeping the node and changing its place and
 * name instead of deleting and adding it. The move must already be visible on disk at the
 * destination, which is checked for existence and kind. MoveOperation loads the states, finds the
 * source, clears the destination, relinks and renames the node, marks it and stores the result.
 * The node changes are made on the loaded state, and the staged anchor is replaced only at the
 * end, so a failure before that leaves the anchor on the old state.
 */
#include "revision/stage/stage_move.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/task_context.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/repository_directory.h"
#include "revision/path/resolve.h"
#include "revision/stage/path_metadata.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_log.h"
#include "revision/stage/stage_path.h"
#include "revision/stage/stage_paths.h"
#include "revision/stage/unlink_node.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/store_state.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageMoveNodeBlockFailed = "Failed deserializing state node block";

StageResult<std::filesystem::path> tree_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (root) return std::move(*root);
  return std::unexpected(
      error_set::make_traced(StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
}

// The repository path of one end of the move; the repository directory is never moved or moved into.
StageResult<RepoPath> move_path(const RepositoryContext& context, std::string_view input) {
  VESK_TRY(root, tree_root(context));
  VESK_TRY(path, forward<StageError>(repo_path_from_fs_path(root.string(), input), fmt::format("Invalid path {}", input)));
  // Tested on the converted path, not on the raw input, so different spellings of the same path
  // get the same answer.
  if (lies_in_repository_directory(path)) {
    return std::unexpected(error_set::make_traced(StageError(error_set::InvalidPath{std::string(input)})));
  }
  return path;
}

// Whether `path` is `ancestor` or lies below it.
bool lies_in(const RepoPath& path, const RepoPath& ancestor) {
  // The lower-case texts are compared, so letter case does not matter. The '/' test keeps siblings
  // apart: "a/bc" starts with "a/b", but the character at index 3 is 'c', so it does not lie in
  // it.
  const std::string_view text = path.lower();
  const std::string_view base = ancestor.lower();
  return text == base || (text.size() > base.size() && text.starts_with(base) && text[base.size()] == '/');
}

// Carries one move from start to end. `target_` and `current_address_` are filled by load_states,
// so the other steps may run only after it, and an object serves a single run.
class MoveOperation {
 public:
  MoveOperation(RepositoryRef repository, StageOptions options, bool force)
      : repository_(std::move(repository)), options_(options), run_(new_stage_run(force)) {}

  // The order matters: both paths are checked before a state is loaded, and the old destination
  // node is cleared before the source is linked in its place. After a failure this method returns
  // without sending its counters event or the final one.
  asio::awaitable<StageResult<base::Address>> run(std::string from_text, std::string to_text) {
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST, VeskFileStageBeginEventData{1});
    VESK_CO_TRY(from, move_path(*repository_, from_text));
    VESK_CO_TRY(to, move_path(*repository_, to_text));
    VESK_CO_TRY(root, tree_root(*repository_));
    VESK_LOG_DEBUG(kFileStageTarget, "Stage move {} -> {} in repository {}", from.text(), to.text(), root.string());
    // The exact texts are compared, so a change of letter case alone is not refused at this point.
    if (from.text() == to.text()) co_return std::unexpected(stage_internal_error_from_text("Cannot move a path to itself"));
    auto loaded = co_await load_states();
    VESK_CO_TRY_VOID(std::move(loaded));
    if (stage_path_filtered(*run_, *repository_, to)) {
      co_return std::unexpected(stage_internal_error_from_string(fmt::format("Ignored path {}", to.text())));
    }
    auto source_found = co_await find_source(from);
    VESK_CO_TRY(source, std::move(source_found));
    auto prepared = co_await prepare_destination(source, from, to, root);
    VESK_CO_TRY_VOID(std::move(prepared));
    auto moved = co_await move_node(source, from, to, root);
    VESK_CO_TRY_VOID(std::move(moved));
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST + 2, stage_counters_snapshot(run_->counters));
    co_return co_await store();
  }

 private:
  asio::awaitable<StageResult<void>> load_states() {
    RepositoryAnchors anchors(repository_);
    StateRepositoryRef states = repository_states(repository_);
    auto loading = load_current_and_staged_states(anchors, *states);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(error_set::convert_into<StageError>(std::move(loaded.error())));
    current_address_ = revision_state_address(*loaded->current);
    // With nothing staged yet, the current state itself becomes the one that is edited. store()
    // recognises this by its address and detaches it from the current revision's data.
    StateRef staged = loaded->staged ? *loaded->staged : loaded->current;
    target_ = StageTarget{repository_, std::move(states), std::move(staged)};
    co_return StageResult<void>{};
  }

  // Finds the node at `from` in the staged state, not on disk, so the source file may already be
  // gone from its old place. A failed lookup and an id that is_chain_node rejects are reported
  // with the same text.
  asio::awaitable<StageResult<NodeId>> find_source(const RepoPath& from) {
    const std::string missing = fmt::format("Path {} does not exist in repository ", from.text());
    const std::string text(from.text());
    auto looked_up = co_await find_node_link(target_.state, *target_.repository, text);
    VESK_CO_TRY(found, forward<StageError>(std::move(looked_up), missing));
    if (!is_chain_node(found.node)) co_return std::unexpected(stage_internal_error_from_string(missing));
    // The lookup can end in another repository, where the node id would not fit `target_.state`,
    // so such a source is refused.
    if (found.repository_id != target_.repository->repository_id()) {
      co_return std::unexpected(
          stage_internal_error_from_text("Links not yet implemented, cannot perform actions in other repositories"));
    }
    co_return found.node;
  }

  // Checks the destination on disk and stages a node already standing there as deleted.
  asio::awaitable<StageResult<void>> prepare_destination(NodeId source, const RepoPath& from, const RepoPath& to,
                                                         const std::filesystem::path& root) {
    auto read = co_await read_node_in_state(target_.state, *target_.repository, source);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), kStageMoveNodeBlockFailed));
    // Linking a directory below itself would make a cycle in the node tree, which a recursive walk
    // such as mark_subtree_staged could not leave.
    if (is_directory_node(record) && lies_in(to, from)) {
      co_return std::unexpected(stage_internal_error_from_text("Cannot move a directory into itself"));
    }
    const std::filesystem::path destination = root / std::string(to.text());
    // The destination is looked for on disk because the call records a move instead of making one.
    // It must already exist there and be of the same kind, directory or not, as the source node.
    std::optional<struct stat> metadata = co_await query_path_metadata(destination);
    if (!metadata) {
      co_return std::unexpected(
          stage_internal_error_from_string(fmt::format("Path {} does not exist in repository ", to.text())));
    }
    const bool disk_directory = S_ISDIR(metadata->st_mode);
    if (!is_directory_node(record) && disk_directory) {
      co_return std::unexpected(stage_internal_error_from_text("Cannot move a file to a directory"));
    }
    if (is_directory_node(record) && !disk_directory) {
      co_return std::unexpected(stage_internal_error_from_text("Cannot move a directory to a file"));
    }
    const std::string to_text(to.text());
    auto existing = co_await find_node_link(target_.state, *target_.repository, to_text);
    // A destination that differs from the source only in letter case finds the moved node itself.
    if (!existing || !is_chain_node(existing->node) || existing->node == source) co_return StageResult<void>{};
    VESK_LOG_DEBUG(kFileStageTarget, "Staging existing target node {} as deleted", existing->node);
    if (existing->repository_id != target_.repository->repository_id()) {
      co_return std::unexpected(
          stage_internal_error_from_text("Links not yet implemented, cannot perform actions in other repositories"));
    }
    // The old node is staged as deleted before the source takes the path, so the two do not both
    // claim it. The walk is given the run's counters, the same ones that the move itself is
    // counted in.
    co_return co_await stage_delete_walk(*target_.repository, target_.state, run_->counters, nullptr, existing->node,
                                         options_.node_flags);
  }

  // Stages the destination's parent directory and returns its node, so a directory that is new to
  // the state can receive the moved node. For "a/b/c.txt" this is "a/b"; for "c.txt" there is no
  // parent text and the empty path stands for the root.
  asio::awaitable<StageResult<NodeId>> stage_new_parent(const RepoPath& to, const std::filesystem::path& root) {
    const std::string_view parent_text = parent_text_of_path(to).value_or(std::string_view());
    RepoPath parent = repo_path_from_str(parent_text);
    VESK_LOG_DEBUG(kFileStageTarget, "New parent node path: {}/ ({})", parent.text(),
                   (root / std::string(parent.text())).string());
    StageOptions alone = options_;
    // Only the directory itself is wanted here. With its children included, unrelated files lying
    // next to the destination would be staged along with the move.
    alone.no_children = true;
    auto staging = stage_path(root, empty_repo_path(), std::move(parent), target_, alone, kRootNode, run_);
    auto staged = co_await std::move(staging);
    VESK_CO_TRY(ref, std::move(staged));
    co_return static_cast<NodeId>(ref.node);
  }

  // The common way to edit one node: it loads the node's block, lets `step` edit a copy of the
  // record and writes the copy back. `failure` is the context for a block that cannot be loaded.
  // Steps capture locals of their caller by reference, so the caller must await the result before
  // those go out of scope.
  template <class F>
  asio::awaitable<StageResult<void>> change(NodeId node, F step, std::string_view failure = kStageMoveNodeBlockFailed) {
    auto loaded = co_await read_node_name_entry(target_.state, *target_.repository, node_block_of(node));
    VESK_CO_TRY(block, forward<StageError>(std::move(loaded), failure));
    change_node_block(*target_.state, block, node_block_of(node), [&](NodeBlockData& data) {
      // This is a copy, so what `step` changes reaches the block only through set_node below.
      Node record = data.node(node_slot_of(node));
      step(data, record);
      data.set_node(node_slot_of(node), record);
    });
    co_return StageResult<void>{};
  }

  // Takes the node out of its old parent's child list. It must run while the stored record still
  // names that parent, since unlink_node_from_parent is given the node alone; `record` serves only
  // the log line.
  asio::awaitable<StageResult<void>> unlink(NodeId node, const Node& record) {
    VESK_LOG_DEBUG(kFileStageTarget, "Unlink node {} from previous parent node: {}", node, record.parent);
    auto unlinking = unlink_node_from_parent(target_.state, target_.repository, node);
    auto unlinked = co_await std::move(unlinking);
    VESK_CO_TRY(found, forward<StageError>(std::move(unlinked), "Invalid node hierarchy in stage walk"));
    // A node missing from its parent's list is an error and not a finished unlink: linking it
    // elsewhere would build on a broken tree.
    if (found) co_return StageResult<void>{};
    co_return std::unexpected(
        stage_internal_error_from_text("Node not found in child node list, inconsistent repository state"));
  }

  // Moves the node to the front of the new parent's child list. If that list is 7, 9 and the node
  // is 5, the parent's `child` becomes 5 and node 5 gets sibling 7, giving 5, 7, 9. Unlinking
  // comes first because the node's old sibling is needed to close the gap it leaves; the `parent`
  // field is left to move_node.
  asio::awaitable<StageResult<void>> relink(NodeId node, const Node& record, NodeId new_parent) {
    auto unlinked = co_await unlink(node, record);
    VESK_CO_TRY_VOID(std::move(unlinked));
    VESK_LOG_DEBUG(kFileStageTarget, "Link node {} to new parent node {} child list", node, new_parent);
    NodeId first_child = kNoNode;
    auto link_step = [&](NodeBlockData&, Node& r) {
      // The old head must be saved before it is overwritten, or the rest of the new parent's
      // children would be lost from the list.
      first_child = r.child;
      r.child = node;
    };
    auto linking = change(new_parent, std::move(link_step));
    auto linked = co_await std::move(linking);
    VESK_CO_TRY_VOID(std::move(linked));
    VESK_LOG_DEBUG(kFileStageTarget, "Update node {} sibling node to {}", node, first_child);
    auto sibling_step = [&](NodeBlockData&, Node& r) { r.sibling = first_child; };
    auto updating = change(node, std::move(sibling_step));
    co_return co_await std::move(updating);
  }

  // Stores the new name in the block's name data and points the record at it. Offset, length and
  // hash belong together and are changed in one step.
  asio::awaitable<StageResult<void>> rename(NodeId node, const RepoPath& from, const RepoPath& to) {
    const std::string new_name(file_name_of_path(to));
    VESK_LOG_DEBUG(kFileStageTarget, "Rename node {}: {} -> {}", node, file_name_of_path(from), new_name);
    std::optional<error_set::Traced<error_set::SizeError>> failure;
    auto step = [&](NodeBlockData& data, Node& record) {
          auto stored = data.store_node_name(node_slot_of(node), new_name, record.name_offset, record.name_length);
          // A step has no result to return, so the error leaves through `failure`. The record is
          // still untouched at this point, and change() writes it back as it was.
          if (!stored) {
            failure = std::move(stored.error());
            return;
          }
          // Lookups such as find_child_node search by this case-folded hash, so with the old hash
          // the node could not be found under its new name.
          record.name_hash = hash_name_casefolded(new_name);
          record.name_offset = stored->first;
          record.name_length = stored->second;
    };
    auto renaming = change(node, std::move(step), "Failed deserializing name table");
    auto renamed = co_await std::move(renaming);
    VESK_CO_TRY_VOID(std::move(renamed));
    if (failure) {
      co_return std::unexpected(forward_failure_of(std::move(*failure)));
    }
    co_return StageResult<void>{};
  }

  static error_set::Traced<StageError> forward_failure_of(error_set::Traced<error_set::SizeError> failure) {
    // forward() works on a result and not on a bare error, so the error is wrapped in a failed
    // result and taken out again with its context added.
    return forward<StageError>(SizeResult<void>(std::unexpected(std::move(failure))), "Storing renamed node name")
        .error();
  }

  // Puts the node under its new parent, renames it if needed, marks it and counts it. The parent
  // is staged first because its node id is needed for all that follows.
  asio::awaitable<StageResult<void>> move_node(NodeId node, const RepoPath& from, const RepoPath& to,
                                               const std::filesystem::path& root) {
    auto parent_staged = co_await stage_new_parent(to, root);
    VESK_CO_TRY(new_parent, std::move(parent_staged));
    // Read only after the parent has been staged, so that the record reflects any change which
    // that step made to the node.
    auto read = co_await read_node_in_state(target_.state, *target_.repository, node);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), kStageMoveNodeBlockFailed));
    // A rename within one directory leaves the child list alone.
    if (record.parent != new_parent) {
      auto relinked = co_await relink(node, record, new_parent);
      VESK_CO_TRY_VOID(std::move(relinked));
    }
    // The parent field is written after relink, because the unlinking in there still depends on
    // the old value.
    VESK_LOG_DEBUG(kFileStageTarget, "Update node {} parent to node {}", node, new_parent);
    auto parent_step = [new_parent](NodeBlockData&, Node& r) { r.parent = new_parent; };
    auto reparenting = change(node, std::move(parent_step));
    auto reparented = co_await std::move(reparenting);
    VESK_CO_TRY_VOID(std::move(reparented));
    // The names are compared exactly, so "Readme" to "README" is stored as a rename even though
    // both have the same case-folded hash.
    if (file_name_of_path(from) != file_name_of_path(to)) {
      auto renamed = co_await rename(node, from, to);
      VESK_CO_TRY_VOID(std::move(renamed));
    }
    // A node that was itself added since the current revision has no earlier place to be moved
    // from, so it stays an addition. The flags come from the record read before this marking.
    const bool added = has_all(record.flags, node_flags::StagedAdd);
    const NodeFlags flags = added ? node_flags::StagedAdd : node_flags::StagedMove;
    auto marked = co_await set_node_staged_flags(target_.state, *target_.repository, node, flags, true);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(marked), "Failed to mark node as staged"));
    if (is_directory_node(record)) {
      auto subtree = co_await mark_subtree_staged(target_, node, flags);
      VESK_CO_TRY_VOID(forward<StageError>(std::move(subtree), "Failed to mark node as staged"));
    }
    count(record, added);
    co_return StageResult<void>{};
  }

  // Counts the moved node once, as a directory or a file; a directory's contents are not counted
  // separately here.
  void count(const Node& record, bool added) {
    const StageAction action = added ? StageAction::Add : StageAction::Move;
    if (is_directory_node(record)) {
      run_->counters.add_directory(action);
    } else {
      run_->counters.add_file(action);
    }
  }

  // Makes the edited state a child of the current revision, writes it, points the staged anchor at
  // it and reports it. The anchor follows the store so that it does not name a state that was
  // never written, and the event follows the anchor.
  asio::awaitable<StageResult<base::Address>> store() {
    StateRef staged = target_.state;
    // Equal addresses mean that load_states took the current state for want of a staged one. Its
    // merge parent and metadata describe the current revision and are cleared; a state staged
    // earlier keeps its own, for instance the other parent of a pending merge.
    const bool had_no_staged = revision_state_address(*staged) == current_address_;
    set_state_parent(*staged, current_address_);
    if (had_no_staged) {
      set_state_merge_parent(*staged, base::Address{});
      set_state_metadata_address(*staged, base::Address{});
    }
    auto storing = store_revision_state(staged, target_.repository);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(address, forward<StageError>(std::move(stored), "Failed to serialize staged revision state"));
    auto anchoring = store_staged_anchor(repository_, address);
    auto anchored = co_await std::move(anchoring);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(anchored), "Failed to serialize staged anchor"));
    VeskFileStageEndEventData data{};
    const base::Id16 id = repository_->repository_id();
    std::copy(id.bytes.begin(), id.bytes.end(), data.repository_id.bytes);
    std::copy(address.bytes.begin(), address.bytes.end(), data.staged_state.bytes);
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_LAST, data);
    co_return address;
  }

  RepositoryRef repository_;
  StageOptions options_;
  // Shared by the path filter, the staging of the new parent and the counters, so all steps of the
  // move work with the same run.
  StageRunRef run_;
  StageTarget target_;
  // Taken from the current state at loading. It becomes the parent of the stored state and tells
  // whether anything had been staged before.
  base::Address current_address_{};
};

}  // namespace

// Marks everything below `node` but not `node` itself, which the caller marks. It works depth
// first, and a failure leaves the nodes marked so far as they are.
asio::awaitable<StageResult<void>> mark_subtree_staged(StageTarget target, NodeId node, NodeFlags flags) {
  auto loaded = co_await load_node_state(target.state, *target.repository, node);
  VESK_CO_TRY(children, forward<StageError>(std::move(loaded), "Failed to list directory node children"));
  for (NodeId child : children.ids) {
    auto read = co_await read_node_in_state(target.state, *target.repository, child);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), kStageMoveNodeBlockFailed));
    // The choice is made for each child on its own. In a directory moved with StagedMove, a file
    // added since the current revision keeps StagedAdd while its neighbours become StagedMove.
    const NodeFlags value = has_all(record.flags, node_flags::StagedAdd) ? node_flags::StagedAdd : flags;
    auto marked = co_await set_node_staged_flags(target.state, *target.repository, child, value, false);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(marked), "Failed to mark node as staged"));
    if (is_directory_node(record)) {
      // Passes on `flags` and not `value`, so an added subdirectory does not turn the moved nodes
      // below it into additions.
      auto below = co_await mark_subtree_staged(target, child, flags);
      VESK_CO_TRY_VOID(std::move(below));
    }
  }
  co_return StageResult<void>{};
}

asio::awaitable<StageResult<base::Address>> stage_move(RepositoryRef repository, std::string from_path,
                                                       std::string to_path, StageOptions options, bool force) {
  // The operation lives in this coroutine's frame, which stays alive until run() has ended, so its
  // member coroutines can use `this` across their suspensions.
  MoveOperation operation(std::move(repository), options, force);
  co_return co_await operation.run(std::move(from_path), std::move(to_path));
}

}  // namespace vesk::revision
