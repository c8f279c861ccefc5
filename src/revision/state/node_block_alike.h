// Blocks of two states of one repository that hold the same nodes but for the marks the working-tree
// scan sets (a staged state a status stored, beside the revision it derives from): found once, when
// both are in memory, and noted on the second state, so that a scan of both reads such a block's
// nodes once, as it does for a block both states store at one address. Safe from any task.
#pragma once

#include <cstdint>

#include "revision/node/node_block.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Whether `a` and `b` hold the same header (the block's own flags aside) and the same node records,
// the flags of unstaged nodes aside from their dirty marks; a staged node's flags must be equal.
bool blocks_hold_alike_nodes(const NodeBlockData& a, const NodeBlockData& b);

// Compares block `index` of `state` and of `like`, both given in memory, and notes on `state` that
// its block holds what `like`'s stored block holds when they hold alike nodes and neither changed
// since it was read. The note names both stored addresses: it lapses once either block is changed
// or stored elsewhere. When both blocks name the same name data and `state`'s has not read its
// names, it takes a copy of `like`'s, which are those bytes.
void note_node_blocks_alike(State& state, const NodeBlockRef& own, const State& like, const NodeBlockRef& theirs,
                            uint64_t index);

}  // namespace vesk::revision
