// The marks a scan leaves below a staged directory that a file (or another entry of no directory
// kind) has replaced: the directory keeps its staged mark, so it cannot carry the deletion itself,
// and each node below it is marked for what the working tree lost. Changes side 1 in memory only.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// Marks `directory`, a staged directory node of side 1, and every node below it dirty as deleted (a
// staged node gains `Dirty` only, its staged action standing); a node that the working tree alone
// added is taken out instead, since no revision holds it to delete. Staged directories below are
// walked the same way; an unstaged one carries the deletion of its subtree.
asio::awaitable<StateResult<void>> mark_contents_of_replaced_directory(const ScanHandles& side1, NodeId directory);

// Takes out of side 1 what only the working tree added below `directory`, an unstaged directory node
// that an entry of no directory kind has replaced and that carries the deletion of its subtree: the
// additions went with the directory, and once a stage hands the deletion down to what the directory
// held (when something below it is staged), their marks would tell of entries that are not there.
// Only marked directories are entered: an addition marks every directory above it.
asio::awaitable<StateResult<void>> take_out_additions_of_replaced_directory(const ScanHandles& side1,
                                                                            NodeId directory);

}  // namespace vesk::revision
