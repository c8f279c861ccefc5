// The tree a layer shows, and how it is written into a working tree: the directory of the layer
// repository's chosen revision that the layer mounts, written below the layer's directory of the
// main working tree file by file, the way a clone writes. Adding a layer and cloning with a layer
// both write their layer through these, so the two leave the same files behind.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/clone/clone_pass.h"
#include "revision/clone/clone_file.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/repo_path.h"
#include "revision/node/node_id.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct LayerSource {
  StateRef state;
  NodeId node = kNoNode;
};

// The layer repository's state at `revision` and the node of `source_path` in it. A source path
// that is missing, runs through a link of the layer repository, or names a file or a link is
// refused (`Internal`).
asio::awaitable<LayerResult<LayerSource>> open_layer_source(const RepositoryRef& layer, const base::Address& revision,
                                                            const RepoPath& source_path);

struct LayerTreeWrite {
  RepositoryRef layer;  // the layer repository, over the main working tree
  LayerSource source;
  RepoPath source_path;  // the directory `source.node` stands for in the layer repository
  RepoPath target_path;  // the layer's directory in the main working tree (empty: its root)
  ClonePassRef pass;     // keeps the written files' modification times for the caller to record
  CloneFileSettings settings;
};

// Creates the layer's directory with its missing parents ("Failed to create the target directory
// for layer"), then writes the source tree into it ("Failed cloning target layer").
asio::awaitable<LayerResult<void>> write_layer_tree(LayerTreeWrite write);

}  // namespace vesk::revision
