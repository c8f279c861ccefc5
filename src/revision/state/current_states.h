// Loading the two states a working copy stands on: the current one, and the staged one when it
// differs. The working copy's anchors are read through `StateAnchors`, which the repository binds
// to wherever it keeps them. Safe from any number of tasks at once.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

class StateAnchors {
 public:
  virtual ~StateAnchors() = default;
  // The address of the current state (all zero: the empty state).
  virtual asio::awaitable<Result<base::Address, error_set::AccessError>> load_current_anchor() = 0;
  // The address of the staged state; none when nothing is staged.
  virtual asio::awaitable<Result<std::optional<base::Address>, error_set::AccessError>>
  load_staged_anchor() = 0;
};

struct CurrentAndStagedStates {
  StateRef current;
  // None when nothing is staged or the staged state is the current one.
  std::optional<StateRef> staged;
};

// An unreadable current anchor fails as `Internal` with the context "Failed to deserialize
// anchor"; an unreadable staged anchor counts as none. Opening either state fails as it does.
asio::awaitable<StateResult<CurrentAndStagedStates>> load_current_and_staged_states(
    StateAnchors& anchors, StateRepository& repository);

}  // namespace vesk::revision
