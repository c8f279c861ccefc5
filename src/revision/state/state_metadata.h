// The revision metadata a state's header names: its well-known fields, and the branch it was
// committed on. Reads only; safe from any number of tasks at once.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/metadata/metadata_blob.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The fields of the state's metadata blob; a state without metadata gives the defaults. A blob that
// cannot be loaded fails with the context "Failed to deserialize metadata".
asio::awaitable<StateResult<RevisionMetadataFields>> load_state_metadata(
    StateRef state, StateRepository& repository);

// The "branch" id of the state's metadata; the zero id when the blob cannot be loaded or holds no
// 16-byte branch.
asio::awaitable<base::Id16> state_metadata_branch(StateRef state, StateRepository& repository);

}  // namespace vesk::revision
