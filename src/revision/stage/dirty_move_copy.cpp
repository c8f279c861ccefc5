/*
 * Records moves and copies as dirty marks in the staged state, working on node records alone. Both
 * operations turn the given paths into repository paths, load the dirty states, look up the source
 * and the destination's parent, change the staged state in memory and store it last, so an error
 * on the way returns before the store call. A move keeps the node's id and changes its links, name
 * and flags through `DirtyMove`; a copy creates a new node under the destination's parent.
 */
#include "revision/stage/dirty_move_copy.h"

#include <utility>

#include <fmt/format.h>

#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/repository_directory.h"
#include "revision/path/resolve.h"
#include "revision/stage/dirty_state_store.h"
#include "revision/stage/mark_subtree_dirty.h"
#include "revision/stage/unlink_node.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::FileDirtyError;

constexpr std::string_view kNodeBlockFailed = "Failed deserializing state node block";

struct MovePaths {
  RepoPath from;
  RepoPath to;
};

// The given strings are file-system paths, converted against the working-tree root, so a
// repository without one can do neither operation. Path errors carry the text the caller gave, not
// the converted path.
DirtyResult<MovePaths> convert_paths(const RepositoryContext& context, std::string_view from, std::string_view to) {
  auto root = working_tree_path(context);
  if (!root) {
    return std::unexpected(error_set::make_traced(
        FileDirtyError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  VESK_TRY(from_path, forward<FileDirtyError>(repo_path_from_fs_path(root->string(), from),
                                              fmt::format("Invalid path {}", from)));
  VESK_TRY(to_path, forward<FileDirtyError>(repo_path_from_fs_path(root->string(), to), fmt::format("Invalid path {}", to)));
  // The repository directory is never moved, copied or moved into.
  for (const auto& [path, given] : {std::pair{&from_path, from}, std::pair{&to_path, to}}) {
    if (lies_in_repository_directory(*path)) {
      return std::unexpected(error_set::make_traced(FileDirtyError(error_set::InvalidPath{std::string(given)})));
    }
  }
  return MovePaths{std::move(from_path), std::move(to_path)};
}

// The node standing at `path` in this repository's staged state.
asio::awaitable<DirtyResult<NodeId>> find_in(const DirtyStates& states, const StateRepositoryRef& repository,
                                             const RepoPath& path, std::string message) {
  const std::string text(path.text());
  auto looked_up = co_await find_node_link(states.staged, *repository, text);
  VESK_CO_TRY(found, forward<FileDirtyError>(std::move(looked_up), message));
  // A lookup that succeeds can still name no node; that case is turned into a NodeNotFound error,
  // so callers see a failure with their own message on it.
  if (found.node == kNoNode) {
    co_return std::unexpected(forward<FileDirtyError>(
        StateResult<void>(std::unexpected(error_set::make_traced(error_set::StateError(error_set::NodeNotFound{})))),
        message).error());
  }
  // A node id counts only within its own repository. A path that leads through a link into another
  // one is refused, since the callers use the id with this repository's blocks.
  if (found.repository_id != repository->repository_id()) {
    co_return std::unexpected(internal_error_from_text<FileDirtyError>(
        "Links not yet implemented, cannot perform actions in other repositories"));
  }
  co_return found.node;
}

asio::awaitable<DirtyResult<NodeId>> destination_parent(const DirtyStates& states, const StateRepositoryRef& repository,
                                                        const RepoPath& to) {
  // A destination at the top level has no parent text or an empty one and goes under the root:
  // `b.txt` gives kRootNode, while `docs/b.txt` needs a node at `docs`. Missing directories are
  // not created.
  const std::optional<std::string_view> parent = parent_text_of_path(to);
  if (!parent || parent->empty()) co_return kRootNode;
  co_return co_await find_in(states, repository, repo_path_from_str(*parent), "Destination parent not found");
}

// Whether `node` is `ancestor` or lies below it.
asio::awaitable<DirtyResult<bool>> lies_below(const DirtyStates& states, const StateRepositoryRef& repository,
                                              NodeId node, NodeId ancestor) {
  // Walks up the parent ids. The match is tested before the root, so an ancestor that is itself
  // the root is still found, and the step limit turns a looped parent chain into an error instead
  // of an endless walk. Moving `a` to `a/b/c` starts at `a/b`, steps to `a` and yields true.
  for (uint64_t steps = 0; steps <= parent_walk_limit(*states.staged); ++steps) {
    if (node == ancestor) co_return true;
    if (node == kRootNode || node == kNoNode) co_return false;
    auto read = co_await read_node_in_state(states.staged, *repository, node);
    VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), kNodeBlockFailed));
    node = record.parent;
  }
  co_return std::unexpected(internal_error_from_text<FileDirtyError>("Invalid node hierarchy in dirty unlink walk"));
}

class DirtyMove {
 public:
  // `repository_` has taken over the argument, so `nodes_` is built from the member, which must
  // stay declared before it.
  DirtyMove(RepositoryRef repository, DirtyStates states)
      : repository_(std::move(repository)), states_(std::move(states)), nodes_(repository_states(repository_)) {}

  // The lookups and the cycle test come before the first change. Parent and name are handled
  // apart: `a/x` to `b/x` only relinks, `a/x` to `a/y` only renames, `a/x` to `b/y` does both.
  asio::awaitable<DirtyResult<void>> run(MovePaths paths) {
    auto source_found = co_await find_in(states_, nodes_, paths.from,
                                         fmt::format("Path {} does not exist", paths.from.text()));
    VESK_CO_TRY(node, std::move(source_found));
    auto parent_found = co_await destination_parent(states_, nodes_, paths.to);
    VESK_CO_TRY(new_parent, std::move(parent_found));
    auto cycle = co_await lies_below(states_, nodes_, new_parent, node);
    VESK_CO_TRY(into_itself, std::move(cycle));
    if (into_itself) co_return std::unexpected(internal_error_from_text<FileDirtyError>("Cannot move a path into itself"));
    // This copy keeps the flags and parent from before the move; mark_moved needs them after
    // relink has changed the stored record.
    auto read = co_await read_node_in_state(states_.staged, *nodes_, node);
    VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), kNodeBlockFailed));
    if (record.parent != new_parent) {
      auto relinked = co_await relink(node, record, new_parent);
      VESK_CO_TRY_VOID(std::move(relinked));
    }
    if (file_name_of_path(paths.from) != file_name_of_path(paths.to)) {
      auto renamed = co_await rename(node, std::string(file_name_of_path(paths.to)));
      VESK_CO_TRY_VOID(std::move(renamed));
    }
    co_return co_await mark_moved(node, record, new_parent);
  }

 private:
  // Takes the node out of the old parent's child chain, then puts it at the head of the new one.
  // With a chain 5, 8 under the new parent and node 12 moved, the parent's child becomes 12 and
  // 12's sibling 5, giving 12, 5, 8.
  asio::awaitable<DirtyResult<void>> relink(NodeId node, const Node& record, NodeId new_parent) {
    auto unlinking = unlink_node_from_parent(states_.staged, nodes_, node);
    auto unlinked = co_await std::move(unlinking);
    VESK_CO_TRY(found, forward<FileDirtyError>(std::move(unlinked), "Invalid node hierarchy in dirty unlink walk"));
    // A node its parent's chain does not hold cannot be moved: renaming and marking it would leave
    // the state naming it twice, or not at all.
    if (!found) {
      co_return std::unexpected(internal_error_from_string<FileDirtyError>(
          fmt::format("Node {} is missing from the child chain of its parent {}", node, record.parent)));
    }
    auto loaded = co_await get_node_block(states_.staged, *nodes_, node_block_of(new_parent));
    VESK_CO_TRY(parent_block, forward<FileDirtyError>(std::move(loaded), kNodeBlockFailed));
    // Carries the new parent's old first child from one step to the next, where it becomes the
    // node's sibling. The steps stay separate because the two records may lie in different blocks,
    // and the second block is loaded with an await that no lock may span.
    NodeId first_child = kNoNode;
    change_node_block(*states_.staged, parent_block, node_block_of(new_parent), [&](NodeBlockData& data) {
      Node parent = data.node(node_slot_of(new_parent));
      first_child = parent.child;
      parent.child = node;
      data.set_node(node_slot_of(new_parent), parent);
    });
    auto loaded_own = co_await get_node_block(states_.staged, *nodes_, node_block_of(node));
    VESK_CO_TRY(block, forward<FileDirtyError>(std::move(loaded_own), kNodeBlockFailed));
    change_node_block(*states_.staged, block, node_block_of(node), [&](NodeBlockData& data) {
      // Read afresh, since the `record` passed in dates from before the unlinking.
      Node moved = data.node(node_slot_of(node));
      moved.sibling = first_child;
      moved.parent = new_parent;
      data.set_node(node_slot_of(node), moved);
    });
    co_return DirtyResult<void>{};
  }

  asio::awaitable<DirtyResult<void>> rename(NodeId node, std::string name) {
    auto loaded = co_await read_node_name_entry(states_.staged, *nodes_, node_block_of(node));
    VESK_CO_TRY(block, forward<FileDirtyError>(std::move(loaded), "Failed deserializing name table"));
    // The step returns nothing, so a failed name store is carried out through this. On failure
    // set_node is not reached and the record keeps its old name fields.
    std::optional<error_set::Traced<error_set::SizeError>> failure;
    change_node_block(*states_.staged, block, node_block_of(node), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(node));
      auto stored = data.store_node_name(node_slot_of(node), name, record.name_offset, record.name_length);
      if (!stored) {
        failure = std::move(stored.error());
        return;
      }
      record.name_hash = hash_name_casefolded(name);
      record.name_offset = stored->first;
      record.name_length = stored->second;
      data.set_node(node_slot_of(node), record);
    });
    if (failure) {
      co_return forward<FileDirtyError>(Result<void, error_set::SizeError>(std::unexpected(std::move(*failure))),
                                        "Failed to store node name");
    }
    co_return DirtyResult<void>{};
  }

  asio::awaitable<DirtyResult<void>> mark_moved(NodeId node, const Node& record, NodeId new_parent) {
    // A node still marked as added stays an addition at its new path; others become moves. For a
    // directory the same value goes to the nodes below it.
    const NodeFlags value = has_all(record.flags, node_flags::DirtyAdd) ? node_flags::DirtyAdd : node_flags::DirtyMove;
    auto marked = co_await set_node_dirty_flags(states_.staged, *nodes_, node, value, true);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), "Failed to mark node as dirty move"));
    if (!(record.flags & (node_flags::File | node_flags::Link))) {
      auto marking = mark_subtree_dirty(states_.staged, nodes_, node, value);
      auto below = co_await std::move(marking);
      VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(below), "Failed to mark children as dirty moved"));
    }
    // After relinking, the node no longer leads to its old parent, so that one is marked by the id
    // from the earlier record. A plain rename keeps the parent and skips this.
    if (record.parent != new_parent) {
      auto propagated = co_await set_node_dirty_flags(states_.staged, *nodes_, record.parent, node_flags::Dirty, false);
      VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(propagated), "Failed to propagate dirty to source parent"));
    }
    co_return DirtyResult<void>{};
  }

  RepositoryRef repository_;
  DirtyStates states_;
  StateRepositoryRef nodes_;
};

asio::awaitable<DirtyResult<void>> store_and_anchor(RepositoryRef repository, DirtyStates states,
                                                    std::string_view operation) {
  // Tested before `repository` is moved away below. Without a write token the changes made so far
  // stay in memory and are not stored.
  if (!repository->write_token()) {
    co_return std::unexpected(internal_error_from_string<FileDirtyError>(fmt::format("{} requires write access", operation)));
  }
  auto storing = store_dirty_state(std::move(repository), std::move(states), false);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(std::move(stored));
  co_return DirtyResult<void>{};
}

}  // namespace

asio::awaitable<DirtyResult<void>> dirty_move(RepositoryRef repository, std::string from_path, std::string to_path) {
  VESK_CO_TRY(paths, convert_paths(*repository, from_path, to_path));
  // Compared after conversion, so two spellings of one file-system path that convert alike are
  // caught too.
  if (paths.from.text() == paths.to.text()) {
    co_return std::unexpected(internal_error_from_text<FileDirtyError>("Cannot move a path to itself"));
  }
  if (paths.from.is_root()) co_return std::unexpected(internal_error_from_text<FileDirtyError>("Cannot move the root"));
  auto loading = load_dirty_states(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(states, std::move(loaded));
  // Given a copy, as `states` is still needed for the store; both copies reach the same staged
  // state through its StateRef.
  DirtyMove move(repository, states);
  auto moving = move.run(std::move(paths));
  auto moved = co_await std::move(moving);
  VESK_CO_TRY_VOID(std::move(moved));
  co_return co_await store_and_anchor(std::move(repository), std::move(states), "dirty_move");
}

asio::awaitable<DirtyResult<void>> dirty_copy(RepositoryRef repository, std::string from_path, std::string to_path) {
  VESK_CO_TRY(paths, convert_paths(*repository, from_path, to_path));
  auto loading = load_dirty_states(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(states, std::move(loaded));
  StateRepositoryRef nodes = repository_states(repository);
  // Looked up only to make sure the source exists in the staged state; the id found is not used
  // further.
  auto source = co_await find_in(states, nodes, paths.from, fmt::format("Source path {} does not exist", paths.from.text()));
  VESK_CO_TRY_VOID(std::move(source));
  auto parent_found = co_await destination_parent(states, nodes, paths.to);
  VESK_CO_TRY(parent, std::move(parent_found));
  const std::string name(file_name_of_path(paths.to));
  // Fields not set here keep their initial values; the name and the parent go to create_node as
  // arguments of their own.
  Node record{};
  record.flags = NodeFlags(node_flags::File | node_flags::DirtyCopy);
  record.name_hash = hash_name_casefolded(name);
  auto created = co_await create_node(states.staged, *nodes, record, name, parent);
  VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(created), "Failed to add copy destination node"));
  auto propagated = co_await set_node_dirty_flags(states.staged, *nodes, parent, node_flags::Dirty, false);
  VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(propagated), "Failed to propagate dirty to destination parent"));
  co_return co_await store_and_anchor(std::move(repository), std::move(states), "dirty_copy");
}

}  // namespace vesk::revision
