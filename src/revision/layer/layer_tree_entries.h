// The entries of a layer's tree as the working copy sees them: every directory, file and link below
// the layer's source node, each with its working-copy path (the layer's target path joined with the
// names below the node). Names are checked as single path components, so that no entry of a state
// can name a place outside the layer's directory. The walk goes level by level on the calling task.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/layer/repository_layer_config.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

enum class LayerEntryKind { Directory, File, Link };

struct LayerTreeEntry {
  RepoPath path;
  Node node;
  LayerEntryKind kind = LayerEntryKind::File;
};

// The entries below `source_node` of `state`, a directory before what it holds. A child that cannot be
// listed or whose name is no path component fails with "Failed to iterate layer state children".
asio::awaitable<LayerResult<std::vector<LayerTreeEntry>>> collect_layer_tree_entries(StateRef state,
                                                                                    StateRepositoryRef states,
                                                                                    NodeId source_node,
                                                                                    RepoPath target_path);

}  // namespace vesk::revision
