#include "revision/scan/replaced_directory_marks.h"

#include <utility>
#include <vector>

#include "revision/node/node_flags.h"
#include "revision/scan/vanished_additions.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_marks.h"

namespace vesk::revision {
namespace {

// A staged directory that still stands in the staged state: one staged for deletion has gone
// with everything below it already.
bool is_staged_directory(NodeFlags flags) {
  return (flags & (node_flags::File | node_flags::Link)) == 0 && (flags & node_flags::Staged) != 0 &&
         !has_all(flags, node_flags::StagedDelete);
}

// Marks `node`, whose flags are `flags`, deleted unless it carries that mark already: a scan that
// finds the directory still replaced changes nothing.
asio::awaitable<StateResult<void>> mark_deleted(const ScanHandles& side1, NodeId node, NodeFlags flags) {
  if (with_dirty_mark(flags, node_flags::DirtyDelete) == flags) co_return StateResult<void>{};
  co_return co_await set_node_dirty_flags(side1.state, *side1.states, node, node_flags::DirtyDelete, true);
}

// What a walk below a replaced directory does besides taking out the additions of the working tree
// alone: marks every child deleted and goes below the staged directories, or only goes below the
// marked directories, looking for additions.
enum class ReplacedWalk { MarkDeleted, AdditionsOnly };

// One directory of the walk: its children are marked as `walk` says; the directories to go below
// are noted in `to_walk` and the additions of the working tree alone in `to_discard`.
asio::awaitable<StateResult<void>> walk_children(const ScanHandles& side1, NodeId directory, ReplacedWalk walk,
                                                 std::vector<NodeId>& to_walk, std::vector<NodeId>& to_discard) {
  VESK_CO_TRY(children, co_await StateNodeChildrenIterator::create(side1.state, side1.states, directory));
  for (;;) {
    VESK_CO_TRY(next, co_await children.next());
    if (!next) break;
    const NodeFlags flags = next->node.flags;
    // An addition marks every directory above it, so the look for additions enters marked ones only.
    if (walk == ReplacedWalk::AdditionsOnly && (flags & node_flags::Dirty) == 0) continue;
    if (is_unstaged_addition(flags)) {
      VESK_CO_TRY(vanished, co_await is_vanished_addition(side1, next->id, next->node, VanishedMarks::DirtyOnly));
      if (vanished) {
        to_discard.push_back(next->id);
        continue;
      }
    }
    if (walk == ReplacedWalk::MarkDeleted) {
      VESK_CO_TRY_VOID(co_await mark_deleted(side1, next->id, flags));
      if (is_staged_directory(flags)) to_walk.push_back(next->id);
    } else if ((flags & (node_flags::File | node_flags::Link)) == 0) {
      to_walk.push_back(next->id);
    }
  }
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> walk_replaced_directory(const ScanHandles& side1, NodeId directory,
                                                           ReplacedWalk walk) {
  std::vector<NodeId> to_walk{directory};
  std::vector<NodeId> to_discard;
  while (!to_walk.empty()) {
    const NodeId next = to_walk.back();
    to_walk.pop_back();
    VESK_CO_TRY_VOID(co_await walk_children(side1, next, walk, to_walk, to_discard));
  }
  co_return co_await discard_vanished_additions(side1, std::move(to_discard));
}

}  // namespace

asio::awaitable<StateResult<void>> take_out_additions_of_replaced_directory(const ScanHandles& side1,
                                                                            NodeId directory) {
  co_return co_await walk_replaced_directory(side1, directory, ReplacedWalk::AdditionsOnly);
}

asio::awaitable<StateResult<void>> mark_contents_of_replaced_directory(const ScanHandles& side1, NodeId directory) {
  VESK_CO_TRY_VOID(co_await walk_replaced_directory(side1, directory, ReplacedWalk::MarkDeleted));
  // The directory is marked after the walk: taking out an addition below it clears the marks above
  // that nothing dirty holds any more, the directory's own among them when the addition was all it
  // had marked (a staged directory's mark is `Dirty` alone, no action of its own that would keep it).
  VESK_CO_TRY(record, co_await read_node_in_state(side1.state, *side1.states, directory));
  co_return co_await mark_deleted(side1, directory, record.flags);
}

}  // namespace vesk::revision
