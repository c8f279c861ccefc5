// The layer configuration of an opened working copy: `layer.toml` below its working-tree root, read
// whole and, for one layer's staged address, read, changed and written back. Runs its file-system
// calls on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/layer_config.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

template <class T>
using LayerResult = Result<T, error_set::LayerError>;

// A context without a working tree fails with `InvalidArguments` "repository context has no
// working-tree path"; the file's failures are those of `load_layer_config`.
asio::awaitable<LayerResult<LayerConfig>> load_repository_layer_config(RepositoryRef repository);

// Records `staged` as the staged address of the layer mounted at `target_path` from repository
// `layer_repository`; a configuration without that layer fails with `LayerNotFound`, the file's
// failures are those of `load_layer_config` and `save_layer_config`.
asio::awaitable<LayerResult<void>> save_layer_staged_address(RepositoryRef repository, std::string target_path,
                                                             base::Id16 layer_repository, base::Address staged);

// Records that the files of the layer mounted at `target_path` from `layer_repository` are now at
// `current`, and `staged` as its staged address when one is given (else the staged address stays).
// Failures as for `save_layer_staged_address`.
asio::awaitable<LayerResult<void>> update_layer_revision(RepositoryRef repository, base::Id16 layer_repository,
                                                         std::string target_path, base::Address current,
                                                         std::optional<base::Address> staged);

}  // namespace vesk::revision
