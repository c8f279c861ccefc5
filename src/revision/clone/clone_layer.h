// The layer a clone brings along: a second repository of the same server, named by the caller,
// taken at the revision whose metadata under the given key matches the revision being cloned, and
// written over the new working tree once the repository's own tree is in place. The clone's layer
// names no directories, so the layer repository's whole tree lands at the working-tree root with
// its files at their own repository paths; they are recorded as clean like the clone's own files.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/clone/clone_file.h"
#include "revision/layer/layer_tree.h"
#include "revision/repository/create_repository.h"

namespace vesk::revision {

struct CloneLayer {
  RepositoryRef module;  // the layer repository, over the new working tree
  LayerSource source;    // its matched revision and the directory written from it
  RepoPath module_path;  // that directory's path in the layer repository
  RepoPath layer_path;   // where it lands in the working tree
};

struct CloneLayerRequest {
  RepositoryServerRef server;  // answers the lookup of the layer repository by name
  RepositoryRef main;          // the new working copy
  StateRef main_state;         // the revision being cloned
  base::Id16 branch;           // its branch, whose head in the layer repository the match starts from
  std::string name;            // the layer repository, as the caller named it
  std::string metadata;        // the metadata key linking the histories; empty: none
};

// Finds the layer repository and its revision matching `main_state`. Failures carry "Failed to
// resolve given layer repository", "Failed to get layer latest revision" or "Unable to find a
// matching revision for layer".
asio::awaitable<CloneResult<CloneLayer>> resolve_clone_layer(CloneLayerRequest request);

}  // namespace vesk::revision
