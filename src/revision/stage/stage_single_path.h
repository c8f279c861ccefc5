// Staging one repository path whose new content is known as a node record, without looking at the
// working tree: realization writes a node's file and then has the staged state carry that node at
// the path. Produces no staged-path events and no dirty marks.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/stage/stage_target.h"

namespace vesk::revision {

// Puts `node_template` (kind bits and the staged value in its flags) at `path`: an existing node of
// the same kind takes its mode, size and content; one of another kind is staged as deleted and a new
// node is added; every staged value is written even when the node carries its bits already, so no
// earlier action survives. A path inside a linked repository is staged into the state the run's link
// map shares for that repository; a run without a link map may not stage there. `filter_flags`
// selects the filters to test (bit 0 ignore, bit 1 view). The empty reference when a selected filter
// excludes the path.
asio::awaitable<StageResult<NodeRef>> stage_single_path(StageTarget target, RepoPath path, Node node_template,
                                                        StageRunRef run, uint16_t filter_flags);

}  // namespace vesk::revision
