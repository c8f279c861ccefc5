/*
 * Writes one node record into a staged state. The path's parent is looked up first and, when it
 * lies in another repository or is itself a link, the target is swapped for the linked
 * repository's shared state. The name is then searched below that parent: a match of the same kind
 * is updated in place, a match of another kind is staged as deleted before a new node is added,
 * and without a match a node is simply added. Both endings set the staged flags, flag the
 * repository in the run's link map and count the action.
 */
#include "revision/stage/stage_single_path.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter_event.h"
#include "revision/node/node_debug.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_link_enter.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageSinglePathTarget = "vesk_revision::stage";
constexpr std::string_view kSingleMarkStagedFailed = "Failed to mark node as staged";
constexpr std::string_view kStageSinglePathLinksRefused = "Links not yet implemented, cannot perform actions in other repositories";
// A directory has neither bit, so it masks to 0 and comparing two masked values compares kinds.
constexpr NodeFlags kKindBits = node_flags::File | node_flags::Link;

bool filtered(const StageRun& run, const RepositoryContext& context, const RepoPath& path, uint16_t filter_flags) {
  if (run.force || filter_flags == 0 || context.ignore_filter() == nullptr) return false;
  return filter_pair_matches_reported(*context.ignore_filter(), path, true, filter_flags);
}

// Links have only the counters 10 to 12, so for them the action must be Modify, Add or Delete:
// Move would give 10 + 3 = 13, the count of visited directories. The calls here pass Modify or
// Add.
void count_kind(StageCounters& counters, NodeFlags flags, StageAction action) {
  if (flags & node_flags::Link) {
    counters.add_link(action);
  } else if (flags & node_flags::File) {
    counters.add_file(action);
  } else {
    counters.add_directory(action);
  }
}

asio::awaitable<StageResult<NodeRef>> update_existing(const StageTarget& target, NodeId node, const Node& node_template,
                                                      StageRun& run) {
  auto loaded = co_await get_node_block(target.state, *target.repository, node_block_of(node));
  VESK_CO_TRY(block, forward<StageError>(std::move(loaded), "Failed deserializing state node block"));
  // Only mode, size and address are taken over; the record keeps its name hash and its place in
  // the tree. The staged bits are written by the separate call that follows.
  change_node_block(*target.state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.mode = node_template.mode;
    record.size = node_template.size;
    record.address = node_template.address;
    data.set_node(node_slot_of(node), record);
  });
  auto staged = co_await set_node_staged_flags(target.state, *target.repository, node,
                                               NodeFlags(node_template.flags & node_flags::StagedBits), true);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(staged), kSingleMarkStagedFailed));
  // Marking does nothing for a repository without an entry in the map, so there is no need to test
  // whether the target is a linked one.
  if (run.link_map) run.link_map->mark_link_parent_changed(target.repository->repository_id());
  count_kind(run.counters, node_template.flags, StageAction::Modify);
  co_return stage_node_ref(target, node);
}

asio::awaitable<StageResult<NodeRef>> add_new(const StageTarget& target, NodeId parent, std::string name,
                                              const Node& node_template, StageRun& run) {
  auto created = co_await create_node(target.state, *target.repository, node_template, name, parent);
  VESK_CO_TRY(node, forward<StageError>(std::move(created), "Failed to add a node to revision tree"));
  // A template with all of StagedMove keeps its flags as given; any other, even one without staged
  // bits, gets StagedAdd or-ed in. Both are counted as Add below.
  const NodeFlags value = has_all(node_template.flags, node_flags::StagedMove)
                              ? node_template.flags
                              : NodeFlags(node_template.flags | node_flags::StagedAdd);
  auto staged = co_await set_node_staged_flags(target.state, *target.repository, node, value, true);
  VESK_CO_TRY_VOID(forward<StageError>(std::move(staged), kSingleMarkStagedFailed));
  if (run.link_map) run.link_map->mark_link_parent_changed(target.repository->repository_id());
  count_kind(run.counters, node_template.flags, StageAction::Add);
  co_return stage_node_ref(target, node);
}

// The repository and state that hold the parent the lookup found, and the parent's node there: the
// target's own, or, for a parent inside a linked repository (or a link's mounted directory), the
// state the run's link map shares for that repository, so that the operation stores the change and
// re-points the link. A run without a link map would change a linked state nobody stores, and its
// caller would take the node for one of its own state: such a parent is refused.
asio::awaitable<StageResult<EnteredLink>> parent_target(StageTarget target, const StageRun& run, NodeLink parent,
                                                        RepoPath parent_path) {
  const bool own = parent.repository_id == target.repository->repository_id();
  if (own) {
    // A matching id does not settle it: the parent may be the link node itself, which is held by
    // this repository while the new child belongs in the linked one.
    auto reading = co_await read_node_in_state(target.state, *target.repository, parent.node);
    VESK_CO_TRY(record, forward<StageError>(std::move(reading), "Failed deserializing state node block"));
    if (!(record.flags & node_flags::Link)) co_return EnteredLink{std::move(target), parent.node};
  }
  if (!run.link_map) co_return std::unexpected(stage_internal_error_from_text(kStageSinglePathLinksRefused));
  co_return co_await enter_stage_links_of_path(target, run, std::move(parent_path), true);
}

}  // namespace

asio::awaitable<StageResult<NodeRef>> stage_single_path(StageTarget target, RepoPath path, Node node_template,
                                                        StageRunRef run, uint16_t filter_flags) {
  // The new node's place comes from the parent found below, so a sibling carried in by the
  // template must not reach the state. The child is cleared too, except for a link, which keeps
  // the template's value.
  node_template.sibling = 0;
  if (!(node_template.flags & node_flags::Link)) node_template.child = 0;
  VESK_LOG_DEBUG(kStageSinglePathTarget, "Staging single path from node: {} : {}", path.text(), node_debug_text(node_template));
  // Tested before the parent is looked up, so an excluded path yields the empty reference even
  // when its parent does not exist.
  if (filtered(*run, *target.context, path, filter_flags)) co_return empty_node_ref();

  // For a/b.txt the parent text is a and the name is b.txt; a path without a parent is looked up
  // with the empty text. The string is owned because it is still read after the coroutine has been
  // suspended.
  const std::string parent_text(parent_text_of_path(path).value_or(std::string_view()));
  auto parent_found = co_await find_node_link(target.state, *target.repository, parent_text);
  VESK_CO_TRY(parent, forward<StageError>(std::move(parent_found), fmt::format("Invalid path {}", parent_text)));
  if (parent.node == kNoNode) {
    co_return std::unexpected(stage_internal_error_from_string(fmt::format("Invalid path {}", parent_text)));
  }
  auto holding = co_await parent_target(std::move(target), *run, parent, repo_path_from_str(parent_text));
  VESK_CO_TRY(holder, std::move(holding));
  // From here on all work happens in the state that holds the parent, so the returned reference
  // may carry a linked repository's id instead of the caller's.
  target = std::move(holder.target);
  const NodeId parent_node = holder.root;
  const std::string name(file_name_of_path(path));
  node_template.name_hash = hash_name_casefolded(name);
  auto found = co_await find_child_node(target.state, *target.repository, node_template.name_hash, parent_node);
  // NodeNotFound only means that the name is free. Any other error ends the call, since going on
  // could add a second node under a name that is already taken.
  if (!found && found.error().inner.kind() != error_set::ErrorKind::NodeNotFound) {
    co_return std::unexpected(
        stage_internal_error_with_message(error_set::to_shared_error(std::move(found.error())), "Failed to find subnode"));
  }
  if (found) {
    auto read = co_await read_node_in_state(target.state, *target.repository, *found);
    VESK_CO_TRY(existing, forward<StageError>(std::move(read), "Failed deserializing state node block"));
    VESK_LOG_DEBUG(kStageSinglePathTarget, "Found previous node {} flags 0x{:x}", *found, existing.flags);
    // A File template over an existing file compares equal and updates it; over a directory it
    // compares File with 0, so the directory is staged as deleted and a new node is added.
    if ((existing.flags & kKindBits) == (node_template.flags & kKindBits)) {
      co_return co_await update_existing(target, *found, node_template, *run);
    }
    VESK_LOG_DEBUG(kStageSinglePathTarget, "Directory/file/link different, stage delete of existing node and recreate new node");
    auto deleted = co_await stage_delete_walk(*target.repository, target.state, run->counters, run->link_map.get(),
                                              *found, NodeFlags(node_template.flags & node_flags::StagedBits));
    VESK_CO_TRY_VOID(std::move(deleted));
  }
  co_return co_await add_new(target, parent_node, name, node_template, *run);
}

}  // namespace vesk::revision
