// Opening the revisions a layer shows: the layer's source repository, reached through this
// repository's server, with the state at the layer's current address and the state staged there.
// Runs inside the calling task; the states are shared values the caller may hand to other tasks.
#pragma once

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/layer_config.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

struct LayerStates {
  RepositoryRef repository;  // the source repository, marked as a layer's
  StateRef current;
  StateRef staged;           // the very `current` when the layer has nothing staged
};

// The source repository of `layer` and its two states; a state that cannot be loaded fails with
// "Failed deserializing state".
storage::Task<Result<LayerStates, error_set::LayerError>> load_layer_states(RepositoryRef repository, Layer layer);

}  // namespace vesk::revision
