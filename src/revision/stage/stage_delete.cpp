/*
 * Marks a node as staged for deletion and then descends depth first through its child chain,
 * calling itself for each child. Each visited node is counted, given its staged flags and then its
 * dirty flags, and only then are its children walked, so a parent is marked before what lies below
 * it. The first error ends the whole walk, and marks set up to that point are not taken back here.
 * Counters and the link map are shared by all levels of the recursion.
 */
#include "revision/stage/stage_delete.h"

#include <string>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/node/child_walk_check.h"
#include "revision/node/node_flags.h"
#include "revision/stage/stage_log.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kNodeBlockFailed = "Failed deserializing state node block";

bool is_file(NodeFlags flags) { return flags & node_flags::File; }
bool is_link(NodeFlags flags) { return flags & node_flags::Link; }

}  // namespace

asio::awaitable<StageResult<void>> mark_staged_node_dirty(StateRepository& repository, StateRef state, NodeId node,
                                                          NodeFlags dirty_value, NodeFlags node_flags) {
  // Requires every bit of StagedMerge, so a value carrying just one of them still gets its dirty
  // mark.
  if (has_all(node_flags, node_flags::StagedMerge)) co_return StageResult<void>{};
  auto marked = co_await set_node_dirty_flags(state, repository, node, dirty_value, false);
  co_return forward<error_set::StageError>(std::move(marked), "Failed to mark staged node as dirty");
}

asio::awaitable<StageResult<void>> stage_delete_walk(StateRepository& repository, StateRef state,
                                                     StageCounters& counters, LinkParentMap* link_map, NodeId node,
                                                     NodeFlags node_flags) {
  auto read = co_await read_node_in_state(state, repository, node);
  VESK_CO_TRY(record, forward<error_set::StageError>(std::move(read), kNodeBlockFailed));
  // Returning before the counters keeps a repeated deletion from counting or reporting the same
  // subtree twice.
  if (has_all(record.flags, node_flags::StagedDelete)) co_return StageResult<void>{};
  VESK_LOG_DEBUG(kStageTarget, "Stage delete of node {}", node);

  // Links are tested before files, so a node carrying both flags is counted as a link and sends no
  // file event.
  if (is_link(record.flags)) {
    counters.add_link(StageAction::Delete);
    counters.visit_directory();
  } else if (is_file(record.flags)) {
    counters.add_file(StageAction::Delete);
    // The event names the file when its path can be built; a path that cannot be built still
    // reports the deletion, with an empty path, and the walk goes on.
    auto path = co_await node_path_in_state(state, repository, node);
    send_staged_path_event(path ? *path : std::string(), std::nullopt, StageAction::Delete);
    counters.visit_file();
  } else {
    counters.add_directory(StageAction::Delete);
    counters.visit_directory();
  }

  // The caller's flags are added to StagedDelete, not put in its place: with StagedMerge passed
  // in, the node receives both, and the dirty step below then does nothing.
  auto staged = co_await set_node_staged_flags(state, repository, node,
                                               NodeFlags(node_flags | node_flags::StagedDelete), false);
  VESK_CO_TRY_VOID(forward<error_set::StageError>(std::move(staged), "Failed to mark node as staged"));
  auto dirty = co_await mark_staged_node_dirty(repository, state, node, node_flags::DirtyDelete, node_flags);
  VESK_CO_TRY_VOID(std::move(dirty));
  // Done only after both marks have succeeded, and repeated for each node of the subtree. A null
  // map means the caller does not track changed links.
  if (link_map) link_map->mark_link_parent_changed(repository.repository_id());

  // Files and links end the recursion; in particular, the deletion of a link does not reach into
  // the linked repository.
  if (is_file(record.flags) || is_link(record.flags)) co_return StageResult<void>{};
  ChildWalkCheck check = ChildWalkCheck::for_directory(node);
  // The chain starts from the record read before this node was marked and ends at the first id
  // that is not a chain node, so an empty directory skips the loop.
  for (NodeId child = record.child; is_chain_node(child);) {
    auto walked = co_await stage_delete_walk(repository, state, counters, link_map, child, node_flags);
    VESK_CO_TRY_VOID(std::move(walked));
    // The child is read again after its own walk, since that walk works on its own copy of the
    // record and returns only success or failure. The sibling id is needed to go on.
    auto reread = co_await read_node_in_state(state, repository, child);
    VESK_CO_TRY(child_record, forward<error_set::StageError>(std::move(reread), kNodeBlockFailed));
    // The parent check comes before the sibling is followed, so a chain that has strayed into
    // another directory stops with an error instead of staging foreign nodes as deleted.
    auto parent_ok = check_child_parent(child_record, child, node, check);
    VESK_CO_TRY_VOID(forward<error_set::StageError>(std::move(parent_ok), "Invalid node hierarchy in stage delete walk"));
    child = child_record.sibling;
  }
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
