// The stage move operation: a file or directory the user already moved in the working tree is moved
// in the staged state without reading its content again. The node at the old path is unlinked from
// its directory, linked into the directory of the new path (staged first so that it exists), renamed
// when its name changed and staged as a move (a staged addition stays one); a node already at the new
// path is staged as deleted first. Then the staged state is stored and anchored. The caller holds the
// repository's write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// Moves the node at `from_path` to `to_path` (file-system paths, absolute or relative to the current
// directory); `force` skips the filter test of the destination. The address of the stored state.
asio::awaitable<StageResult<base::Address>> stage_move(RepositoryRef repository, std::string from_path,
                                                       std::string to_path, StageOptions options, bool force);

// Stages every node below directory `node` with `flags`, depth first; a staged addition stays one.
asio::awaitable<StageResult<void>> mark_subtree_staged(StageTarget target, NodeId node, NodeFlags flags);

}  // namespace vesk::revision
