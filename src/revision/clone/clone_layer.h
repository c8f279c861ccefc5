// The layer a clone brings along: a second repository of the same server, named by the caller,
// taken at the revision whose metadata under the given key matches the revision being cloned. The
// directory of it that the layer shows is written below the layer's directory of the new working
// tree once the repository's own tree is in place, its files recorded as clean like the clone's
// own. The layer is recorded in `layer.toml`, as adding a layer records it, before its first file is
// written; when its tree cannot be written, what the write made (its files and directories, where
// nothing stood before) is taken back as a failed add takes it back, and then the record, so that
// none of it is left in the host's tree without a record. A layer is mounted
// at the working-tree root (where the export puts it) or a directory below it, never in the
// repository directory: a clone that names one there is refused before anything is made.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/clone/clone_file.h"
#include "revision/config/layer_config.h"
#include "revision/layer/layer_tree.h"
#include "revision/repository/create_repository.h"

namespace vesk::revision {

// The layer as the caller names it. The paths are texts relative to the two repositories' roots.
struct CloneLayerChoice {
  std::string module;       // the layer repository's name
  std::string module_path;  // the directory of the layer repository it shows; empty or invalid: its root
  std::string layer_path;   // its directory in the new working tree
  std::string metadata;     // the metadata key linking the two histories; empty: none
};

struct CloneLayer {
  RepositoryRef module;  // the layer repository, over the new working tree
  LayerSource source;    // its matched revision and the directory written from it
  RepoPath module_path;  // that directory's path in the layer repository
  RepoPath layer_path;   // where it lands in the working tree
  Layer record;          // what `layer.toml` keeps of it
};

struct CloneLayerRequest {
  RepositoryServerRef server;  // answers the lookup of the layer repository by name
  RepositoryRef main;          // the new working copy
  StateRef main_state;         // the revision being cloned
  base::Id16 branch;           // its branch, whose head in the layer repository the match starts from
  CloneLayerChoice choice;
};

// `NotSupported` when `choice.layer_path` names a directory inside the repository directory; an
// empty or invalid one is the working-tree root.
CloneResult<void> check_clone_layer_target(const CloneLayerChoice& choice);

// Finds the layer repository and its revision matching `main_state`, and the directory it shows.
// Failures carry "Failed to resolve given layer repository", "Failed to get layer latest revision"
// or "Unable to find a matching revision for layer", or refuse the directory as adding a layer does.
asio::awaitable<CloneResult<CloneLayer>> resolve_clone_layer(CloneLayerRequest request);

// The record's single-line debug text: the layer repository (its id), the two paths and the
// metadata key, quoted as engine texts.
std::string clone_layer_debug_text(const CloneLayer& layer);

// Appends `layer` to the layer file of the working tree of `repository`.
asio::awaitable<CloneResult<void>> record_clone_layer(RepositoryRef repository, Layer layer);

// Takes back a layer whose tree could not be written: what the write put at the paths that `before`
// (taken before the write) found free, as `undo_layer_write` does, then its entry in the layer file.
// Failures are logged only: the failed write is what the caller reports.
asio::awaitable<void> forget_clone_layer(RepositoryRef repository, Layer layer, LayerWriteRecord before);

}  // namespace vesk::revision
