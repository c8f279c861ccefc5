// Taking a layer out of a working copy: the layer's files leave the working tree (with `purge`, its
// whole directory) and its entry leaves `layer.toml`, then event 116 reports it. Files that differ
// from the layer's current revision refuse the removal unless `force` is set. Needs the
// repository's write token; `layer.toml` is read and written without a lock. A layer at the
// working-tree root is never purged (its directory is the whole tree): only its own files and the
// directories they leave empty go, never the root and never the repository directory.
#pragma once

#include <optional>
#include <span>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/config/layer_config.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

struct LayerRemoveRequest {
  RepoPath target_path;
  base::Id16 repository;  // all zero: the layer is chosen by its target path alone
  bool purge = false;
  bool force = false;
};

// The index of the layer at `target_path` (of `repository` when that is not all zero);
// `LayerNotFound` when none, `InvalidArguments` when several match a target path alone.
LayerResult<size_t> find_layer_index(std::span<const Layer> layers, std::string_view target_path,
                                     const base::Id16& repository);

asio::awaitable<LayerResult<void>> remove_layer(RepositoryRef repository, LayerRemoveRequest request);

}  // namespace vesk::revision
