// The dump of a revision state's node tree: from a start node downwards, depth first and in
// pre-order, every visited node is reported to the caller as one event (type 150) with its path, its
// numeric fields and a text naming what it points to. Link nodes are followed into the linked
// repository's state. Reads states only; the visits of one dump run one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Where one visit stands: the node, the parent it must name, the depth below the start node and the
// depth limit (0: none). `path` is the path of the node's parent; the visit appends the node's name
// and takes it away again before it returns.
struct DumpVisit {
  NodeId node = 0;
  NodeId expected_parent = 0;
  uint64_t depth = 0;
  uint64_t max_depth = 0;
};

// Visits one node and what lies below it (as far as the depth limit lets it) and yields the node's
// next sibling, none at the end of the chain. A free slot ends the chain with a detail log line and
// no event; a node whose parent field is not the expected parent fails with `InvalidNodeHierarchy`.
// The caller keeps `path` alive until the visit has finished.
asio::awaitable<StateResult<std::optional<NodeId>>> dump_repository_state(StateRepositoryRef repository,
                                                                          StateRef state, DumpVisit visit,
                                                                          RepoPathBuf& path);

// The text of a node's event: what it points to, by kind (a link is tested before a file).
std::string state_dump_detail(const Node& node);

}  // namespace vesk::revision
