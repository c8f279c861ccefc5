// Adding a layer to a working copy: a directory of another repository (the layer repository),
// taken at the revision that matches this repository's staged state by the layer's metadata link,
// is written into the working tree at the target directory and recorded in `layer.toml` with
// nothing staged. The layer repository gets this repository's current branch (created on its
// server from its default branch when absent), and event 114 reports the layer before its files
// are written. Needs the repository's write token; `layer.toml` is read and written without a lock.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

struct LayerAddRequest {
  RepoPath target_path;                 // the layer's directory in this working tree
  base::Id16 repository;                // the layer repository
  RepoPath source_path;                 // the directory of the layer repository it shows
  std::optional<std::string> metadata;  // the revision metadata key linking the two histories
};

// The same layer repository at the same target path is `AlreadyLinked`; a source path that names a
// file or a link, that is missing, or that runs through a link of the layer repository is refused
// before anything is written. A file the host holds at a path of the layer's tree stays the host's
// (with a warning). A failure while the tree is written or recorded takes back what this call wrote,
// leaving what stood at the layer's paths before, and records nothing.
asio::awaitable<LayerResult<void>> add_layer(RepositoryRef repository, LayerAddRequest request);

}  // namespace vesk::revision
