// What a layer's files look like in the working tree before the layer is removed: the layer's files
// found there, its directories, and a description of every file that differs from the layer's
// current revision, each leaving out what the host repository holds. The walk goes level by level on the calling task; file-system calls run on the
// blocking pool.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/layer/layer_path_match.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Paths are repository paths of the working copy. A description is the path alone for changed
// content, else followed by " (missing)", " (stat failed)" or " (type changed)".
struct LayerLocalChanges {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::vector<std::string> modifications;
};

// Walks the children of `source_node` in `state` (the layer's current revision) with the working
// tree of `repository` below `target_path`. A path `host` holds is the host's: it is left out of
// the lists (a file with a warning), whatever it holds.
asio::awaitable<LayerResult<LayerLocalChanges>> collect_layer_local_changes(RepositoryRef repository,
                                                                            StateRef state,
                                                                            StateRepositoryRef states,
                                                                            NodeId source_node,
                                                                            RepoPath target_path, HostPaths host);

}  // namespace vesk::revision
