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

// Whether the side-1 directory `node` (whose record is `record`), gone from the working tree and not
// held by side 2, is an addition as a whole: it and every node below it carry the add action (of a
// dirty or a staged mark) and none is a link. Such a directory is taken out of side 1 like a vanished
// file; reporting it deleted would report what no revision holds, at every later scan again.
asio::awaitable<StateResult<bool>> is_vanished_addition(const ScanHandles& side1, NodeId node, const Node& record);

// Unlinks `node` (whose record is `record`) from its parent's chain and frees its slot; an
// `Internal` "Discard hierarchy broken" error when the chain does not hold it.
asio::awaitable<StateResult<void>> unlink_discarded_node(const ScanHandles& side1, NodeId node,
                                                         const Node& record);

}  // namespace vesk::revision
