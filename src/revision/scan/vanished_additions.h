// Taking out of side 1 the additions whose files or directories have vanished from the working tree:
// each node is unlinked from its parent's child chain and its slot freed (a directory's with every
// node below it), then its ancestors lose their dirty marks where no dirty child is left. Changes the
// state in memory only; the caller stores it. The nodes are handled one at a time; other tasks may
// change other nodes of the state meanwhile.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// `discard_nodes` may hold duplicates and nodes already freed; unreadable nodes are skipped.
asio::awaitable<StateResult<void>> discard_vanished_additions(const ScanHandles& side1,
                                                              std::vector<NodeId> discard_nodes);

// Which marks make a node an addition that may be taken out once its file is gone: a scan takes out
// only what the working tree alone added (a staged addition stays staged until it is unstaged or
// staged again), a stage of the vanished path takes out staged additions too. Where the scan knows
// that side 2, the working copy's revision, lacks the node (`UnstagedNotInSide2`), every node of the
// subtree that no staged mark and no mark of a move or copy holds is the working tree's alone,
// whatever else its dirty marks say: the marking of a path creates the directories above it marked
// `Dirty` alone, with no add action.
enum class VanishedMarks { DirtyOnly, DirtyOrStaged, UnstagedNotInSide2 };

// Whether the side-1 node `node` (whose record is `record`), gone from the working tree and not held
// by side 2, is an addition as a whole: it and every node below it carry the add action of a mark
// that `marks` admits, and none is a link. Such a node is taken out of side 1; reporting or staging
// it deleted would record what no revision holds, at every later scan again.
asio::awaitable<StateResult<bool>> is_vanished_addition(const ScanHandles& side1, NodeId node, const Node& record,
                                                        VanishedMarks marks);

// Unlinks `node` (whose record is `record`) from its parent's chain and frees its slot; an
// `Internal` "Discard hierarchy broken" error when the chain does not hold it.
asio::awaitable<StateResult<void>> unlink_discarded_node(const ScanHandles& side1, NodeId node,
                                                         const Node& record);

}  // namespace vesk::revision
