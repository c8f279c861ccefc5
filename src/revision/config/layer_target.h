// The directory a layer is mounted at, as `layer.toml` and the layer calls name it: the working-tree
// root (the empty target) or a directory below it, outside the repository directory, written as
// plain components joined by "/". Anything else would let adding, syncing or removing the layer
// write or delete outside the tree or the repository's own files. Pure.
#pragma once

#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

// True for the empty target (the root) and for a target whose every component is a valid node name
// (no empty component, no "." or "..") and none a repository directory name.
bool is_valid_layer_target(std::string_view target);

// `InvalidArguments` naming the target unless `is_valid_layer_target` holds.
Result<void, error_set::LayerError> check_layer_target(std::string_view target);

}  // namespace vesk::revision
