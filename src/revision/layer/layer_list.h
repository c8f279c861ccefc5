// Listing the layers of a working copy: one event 115 per layer of its `layer.toml`, in file order.
// Reads only; a missing file lists nothing.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/layer/repository_layer_config.h"

namespace vesk::revision {

asio::awaitable<LayerResult<void>> list_layers(RepositoryRef repository);

}  // namespace vesk::revision
