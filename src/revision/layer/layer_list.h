// Listing the layers of a working copy: one event 115 per layer of its `layer.toml`, in file order.
// Reads only; a missing file lists nothing.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "revision/layer/repository_layer_config.h"

namespace vesk::revision {

asio::awaitable<LayerResult<void>> list_layers(RepositoryRef repository);

// Sends `layer` as a layer event of `type` (114 for a layer set up, 115 for a listed one) to the
// running call; the event owns copies of its texts.
void send_layer_event(uint32_t type, const Layer& layer);

}  // namespace vesk::revision
